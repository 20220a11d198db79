import { EntriesService, type EntryPatch, type NewEntry } from "../data/services";

export function createEntriesApi() {
  return {
    getAll: () => EntriesService.getAllWithDuration(),
    search: (query: string) => EntriesService.search(query),
    getById: (id: string) => EntriesService.getById(id),
    getByIdWithRelations: (id: string) => EntriesService.getByIdWithRelations(id),
    getAllWithRelations: () => EntriesService.getAllWithRelations(),
    create: (entry: NewEntry) => EntriesService.create(entry),
    update: (id: string, patch: EntryPatch) => EntriesService.update(id, patch),
    /** Moves the entry to the trash. */
    delete: (id: string) => EntriesService.delete(id),
    restore: (id: string) => EntriesService.restore(id),
    hardDelete: (id: string) => EntriesService.hardDelete(id),
    emptyTrash: () => EntriesService.emptyTrash(),
    toggleFavorite: (id: string) => EntriesService.toggleFavorite(id),
  };
}

export type EntriesApi = ReturnType<typeof createEntriesApi>;
