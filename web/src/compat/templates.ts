import { TemplatesService, type NewTemplate, type TemplatePatch } from "../data/services";

export function createTemplatesApi() {
  return {
    getAll: () => TemplatesService.getAll(),
    getById: (id: string) => TemplatesService.getById(id),
    create: (template: NewTemplate) => TemplatesService.create(template),
    update: (id: string, patch: TemplatePatch) => TemplatesService.update(id, patch),
    delete: (id: string) => TemplatesService.delete(id),
    seedSystem: () => TemplatesService.seedSystemTemplates(),
  };
}

export type TemplatesApi = ReturnType<typeof createTemplatesApi>;
