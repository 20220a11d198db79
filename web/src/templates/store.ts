// The templates of the whole front end, custom ones first. A change reaches the list only once the
// database has taken it, so a failed operation leaves the list as it is.
import { create } from "zustand";
import type { Template } from "../data/templateTypes";

export type NewTemplateInput = Omit<Template, "id" | "lastModified">;
export type TemplateChanges = Partial<Omit<Template, "id" | "lastModified">>;

export interface TemplatesState {
  templates: Template[];
  isLoading: boolean;
  isInitialized: boolean;
  init(): Promise<void>;
  addTemplate(template: NewTemplateInput): Promise<void>;
  updateTemplate(id: string, changes: TemplateChanges): Promise<void>;
  deleteTemplate(id: string): Promise<void>;
  duplicateTemplate(id: string): Promise<void>;
}

const collator = new Intl.Collator();

export function sortTemplates(list: readonly Template[]): Template[] {
  return [...list].sort(
    (a, b) => Number(a.isSystem) - Number(b.isSystem) || collator.compare(a.label, b.label),
  );
}

const api = () => window.electronAPI.templates;

let loading: Promise<void> | null = null;

export const useTemplatesStore = create<TemplatesState>()((set, get) => ({
  templates: [],
  isLoading: false,
  isInitialized: false,

  init() {
    if (get().isInitialized) return Promise.resolve();
    // Callers that come while the first load runs wait for it instead of loading again.
    loading ??= (async () => {
      set({ isLoading: true });
      try {
        const all = await api().getAll();
        set({ templates: sortTemplates(all), isLoading: false, isInitialized: true });
      } catch (error) {
        console.error("Failed to initialize template store:", error);
        set({ templates: [], isLoading: false, isInitialized: true });
      } finally {
        loading = null;
      }
    })();
    return loading;
  },

  async addTemplate(template) {
    try {
      const created = await api().create(template);
      set({ templates: sortTemplates([...get().templates, created]) });
    } catch (error) {
      console.error("Failed to create template:", error);
      throw error;
    }
  },

  async updateTemplate(id, changes) {
    let updated: Template | null;
    try {
      updated = await api().update(id, changes);
    } catch (error) {
      console.error("Failed to update template:", error);
      throw error;
    }
    if (!updated) {
      console.error(`Template with id ${id} not found`);
      return;
    }
    const saved = updated;
    set({
      templates: sortTemplates(get().templates.map((item) => (item.id === id ? saved : item))),
    });
  },

  async deleteTemplate(id) {
    if (get().templates.find((item) => item.id === id)?.isSystem) {
      console.warn("Cannot delete system template");
      throw new Error("System templates cannot be deleted");
    }
    try {
      await api().delete(id);
    } catch (error) {
      console.error("Failed to delete template:", error);
      throw error;
    }
    set({ templates: get().templates.filter((item) => item.id !== id) });
  },

  async duplicateTemplate(id) {
    const source = get().templates.find((item) => item.id === id);
    if (!source) {
      console.error(`Template with id ${id} not found`);
      return;
    }
    const copy: NewTemplateInput = {
      label: `${source.label} (Copy)`,
      icon: source.icon,
      isSystem: false,
      context: source.context,
      sections: source.sections.map((section) => ({ ...section, id: crypto.randomUUID() })),
    };
    if (source.description !== undefined) copy.description = source.description;
    try {
      const created = await api().create(copy);
      set({ templates: sortTemplates([...get().templates, created]) });
    } catch (error) {
      console.error("Failed to duplicate template:", error);
      throw error;
    }
  },
}));
