// The template editor's draft: the fields filled from the store once, and their save.
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { useTemplatesStore, type NewTemplateInput } from "./store";
import type { TemplateSection } from "../data/templateTypes";

export function useTemplateDraft(id: string | undefined) {
  const navigate = useNavigate();
  const isInitialized = useTemplatesStore((state) => state.isInitialized);
  const template = useTemplatesStore((state) =>
    id === undefined ? undefined : state.templates.find((item) => item.id === id),
  );
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [context, setContext] = useState("");
  const [sections, setSections] = useState<TemplateSection[]>([]);
  const [nameError, setNameError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const filled = useRef(false);

  useEffect(() => {
    void useTemplatesStore.getState().init(); // never rejects: a failed load is logged there
  }, []);

  // The fields are filled once per template, when the store is ready.
  useEffect(() => {
    if (!isInitialized || filled.current || id === undefined) return;
    if (!template) {
      navigate("/templates", { replace: true });
      return;
    }
    filled.current = true;
    setName(template.label);
    setDescription(template.description ?? "");
    setContext(template.context);
    setSections(template.sections.map((section) => ({ ...section })));
  }, [isInitialized, id, template, navigate]);

  const save = async () => {
    const label = name.trim();
    if (label === "") {
      setNameError("Title is required");
      return;
    }
    setNameError(null);
    const trimmedDescription = description.trim();
    setSaving(true);
    try {
      const store = useTemplatesStore.getState();
      if (id !== undefined) {
        await store.updateTemplate(id, {
          label,
          description: trimmedDescription,
          context,
          sections,
        });
      } else {
        const created: NewTemplateInput = {
          label,
          icon: "FileText",
          isSystem: false,
          context,
          sections,
        };
        if (trimmedDescription !== "") created.description = trimmedDescription;
        await store.addTemplate(created);
      }
      navigate("/templates");
    } catch (error) {
      console.error("Failed to save template:", error);
      setSaving(false);
    }
  };

  const changeName = (value: string) => {
    setName(value);
    if (nameError) setNameError(null);
  };

  return {
    template,
    name,
    changeName,
    description,
    setDescription,
    context,
    setContext,
    sections,
    setSections,
    nameError,
    saving,
    save,
  };
}
