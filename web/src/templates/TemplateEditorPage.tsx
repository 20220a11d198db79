// "/templates/new" and "/templates/:id": a template's name, description, role and sections.
import { ArrowLeft, Bot, List, Plus, Trash2 } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useNavigate, useParams } from "react-router";
import { Badge, Button, cn, Input, Textarea } from "../ui";
import { useTemplatesStore, type NewTemplateInput } from "./store";
import type { TemplateSection } from "../data/templateTypes";

// Read-only fields stay legible rather than fading like a disabled control.
const READ_ONLY = "disabled:cursor-default disabled:opacity-100";

export function TemplateEditorPage() {
  const { id } = useParams<{ id: string }>();
  // Both routes show this page: another template (or a new one) starts from a fresh editor.
  return <TemplateEditor key={id ?? ""} id={id} />;
}

function TemplateEditor({ id }: { id: string | undefined }) {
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

  const readOnly = template?.isSystem === true;
  let title = "New Template";
  if (id !== undefined) title = template?.label || (readOnly ? "Template" : "Edit Template");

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

  const changeSection = (sectionId: string, change: Partial<TemplateSection>) =>
    setSections((list) =>
      list.map((section) => (section.id === sectionId ? { ...section, ...change } : section)),
    );

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <header className="flex h-14 shrink-0 items-center gap-2 border-b px-4">
        <Button
          variant="ghost"
          size="icon"
          className="size-8"
          aria-label="Back to templates"
          title="Back to templates"
          onClick={() => {
            navigate("/templates");
          }}
        >
          <ArrowLeft />
        </Button>
        <h1 id="template-editor-title" className="min-w-0 truncate text-base font-semibold">
          {title}
        </h1>
        {readOnly && (
          <Badge variant="secondary" className="shrink-0">
            System Template
          </Badge>
        )}
        {!readOnly && (
          // Never rejects: a failed save is logged and leaves the editor open.
          <Button size="sm" className="ml-auto" disabled={saving} onClick={() => void save()}>
            Save Template
          </Button>
        )}
      </header>
      {/* A read-only template has no field to tab to: the scroller itself takes the focus, so the
          keyboard can scroll it. */}
      <div
        className="min-h-0 flex-1 overflow-y-auto outline-none focus-visible:ring-1 focus-visible:ring-ring focus-visible:ring-inset"
        role="region"
        aria-labelledby="template-editor-title"
        tabIndex={readOnly ? 0 : undefined}
      >
        <div className="mx-auto flex w-full max-w-3xl flex-col gap-6 px-6 py-6">
          <div className="flex flex-col gap-1.5">
            <Input
              value={name}
              onChange={(event) => {
                setName(event.target.value);
                if (nameError) setNameError(null);
              }}
              placeholder="Template Name"
              aria-label="Template Name"
              aria-invalid={nameError !== null}
              disabled={readOnly}
              className={cn(
                "h-auto border-transparent px-2 py-1 text-2xl font-semibold shadow-none md:text-2xl",
                READ_ONLY,
              )}
            />
            {nameError && (
              <p role="alert" className="px-2 text-sm text-destructive">
                {nameError}
              </p>
            )}
            <GrowingLine
              value={description}
              onChange={setDescription}
              placeholder="Add a short description..."
              aria-label="Description"
              disabled={readOnly}
              className={cn("border-transparent px-2 text-muted-foreground shadow-none", READ_ONLY)}
            />
          </div>

          <section className="flex flex-col gap-2">
            <h2 className="flex items-center gap-2 text-sm font-semibold">
              <Bot className="size-4 text-muted-foreground" aria-hidden="true" />
              Global Role & Context
            </h2>
            <Textarea
              value={context}
              onChange={(event) => setContext(event.target.value)}
              placeholder="You are an expert analyst..."
              aria-label="Global Role & Context"
              disabled={readOnly}
              className={cn("min-h-[100px]", READ_ONLY)}
            />
            <p className="text-xs text-muted-foreground">
              Define the persona and strict rules the AI must follow.
            </p>
          </section>

          <section className="flex flex-col gap-3">
            <div className="flex flex-col gap-0.5">
              <h2 className="flex items-center gap-2 text-sm font-semibold">
                <List className="size-4 text-muted-foreground" aria-hidden="true" />
                Structure Sections
              </h2>
              <p className="text-xs text-muted-foreground">What output blocks do you need?</p>
            </div>
            {sections.map((section, index) => (
              <div
                key={section.id}
                aria-label={`Section ${index + 1}`}
                role="group"
                className="group relative flex flex-col gap-2 rounded-xl border border-input bg-card p-3 shadow-sm"
              >
                <div className="flex items-center gap-2 pr-8">
                  <span className="shrink-0 rounded bg-muted px-1.5 py-0.5 font-mono text-[10px] font-semibold text-muted-foreground">
                    H2
                  </span>
                  <Input
                    value={section.title}
                    onChange={(event) => changeSection(section.id, { title: event.target.value })}
                    placeholder="Section Title (e.g., TL;DR)"
                    aria-label="Section title"
                    disabled={readOnly}
                    className={cn("h-8 font-medium", READ_ONLY)}
                  />
                </div>
                <Textarea
                  rows={2}
                  value={section.instruction}
                  onChange={(event) =>
                    changeSection(section.id, { instruction: event.target.value })
                  }
                  placeholder="Instructions for the AI... (e.g., Summarize in one sentence)"
                  aria-label="Section instruction"
                  disabled={readOnly}
                  className={cn("min-h-0 resize-y", READ_ONLY)}
                />
                {!readOnly && (
                  <Button
                    variant="ghost"
                    size="icon"
                    aria-label="Remove section"
                    title="Remove section"
                    onClick={() =>
                      setSections((list) => list.filter((item) => item.id !== section.id))
                    }
                    className="absolute top-3 right-2 size-7 text-muted-foreground opacity-0 group-hover:opacity-100 hover:text-destructive focus-visible:opacity-100"
                  >
                    <Trash2 />
                  </Button>
                )}
              </div>
            ))}
            {!readOnly && (
              <Button
                variant="outline"
                className="self-start"
                onClick={() =>
                  setSections((list) => [
                    ...list,
                    { id: crypto.randomUUID(), title: "", instruction: "" },
                  ])
                }
              >
                <Plus />
                Add Section
              </Button>
            )}
          </section>
        </div>
      </div>
    </div>
  );
}

/** A one-line text that wraps and grows instead of hiding what does not fit. */
function GrowingLine({
  value,
  onChange,
  className,
  ...props
}: {
  value: string;
  onChange(value: string): void;
  placeholder: string;
  "aria-label": string;
  disabled: boolean;
  className: string;
}) {
  const ref = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const field = ref.current;
    if (!field) return;
    field.style.height = "auto";
    field.style.height = `${field.scrollHeight + field.offsetHeight - field.clientHeight}px`;
  }, [value]);
  return (
    <Textarea
      ref={ref}
      rows={1}
      value={value}
      onChange={(event) => onChange(event.target.value.replace(/\r?\n/g, " "))}
      onKeyDown={(event) => {
        if (event.key === "Enter") event.preventDefault();
      }}
      className={cn("min-h-9 resize-none overflow-hidden", className)}
      {...props}
    />
  );
}
