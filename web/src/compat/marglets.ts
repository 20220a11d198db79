import { MargletsService, type MargletPatch, type NewMarglet } from "../data/services";

export function createMargletsApi() {
  return {
    getByEntryId: (entryId: string) => MargletsService.getByEntryId(entryId),
    getAll: () => MargletsService.getAll(),
    getById: (id: string) => MargletsService.getById(id),
    countByTemplateId: (templateId: string) => MargletsService.countByTemplateId(templateId),
    create: (marglet: NewMarglet) => MargletsService.create(marglet),
    update: (id: string, patch: MargletPatch) => MargletsService.update(id, patch),
    delete: (id: string) => MargletsService.delete(id),
    deleteByEntryId: (entryId: string) => MargletsService.deleteByEntryId(entryId),
    deleteAll: () => MargletsService.deleteAll(),
  };
}

export type MargletsApi = ReturnType<typeof createMargletsApi>;
