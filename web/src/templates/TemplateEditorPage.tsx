// "/templates/new" and "/templates/:id": a template's name, description, role and sections.
import { ArrowLeft, Bot } from "lucide-react";
import { useNavigate, useParams } from "react-router";
import { Badge, Button, cn, Input, Textarea } from "../ui";
import { GrowingLine } from "./GrowingLine";
import { READ_ONLY } from "./readOnlyField";
import { TemplateSectionList } from "./TemplateSectionList";
import { useTemplateDraft } from "./useTemplateDraft";

export function TemplateEditorPage() {
  const { id } = useParams<{ id: string }>();
  // Both routes show this page: another template (or a new one) starts from a fresh editor.
  return <TemplateEditor key={id ?? ""} id={id} />;
}

function TemplateEditor({ id }: { id: string | undefined }) {
  const navigate = useNavigate();
  const draft = useTemplateDraft(id);
  const { template, nameError, saving } = draft;

  const readOnly = template?.isSystem === true;
  let title = "New Template";
  if (id !== undefined) title = template?.label || (readOnly ? "Template" : "Edit Template");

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
          <Button size="sm" className="ml-auto" disabled={saving} onClick={() => void draft.save()}>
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
              value={draft.name}
              onChange={(event) => draft.changeName(event.target.value)}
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
              value={draft.description}
              onChange={draft.setDescription}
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
              value={draft.context}
              onChange={(event) => draft.setContext(event.target.value)}
              placeholder="You are an expert analyst..."
              aria-label="Global Role & Context"
              disabled={readOnly}
              className={cn("min-h-[100px]", READ_ONLY)}
            />
            <p className="text-xs text-muted-foreground">
              Define the persona and strict rules the AI must follow.
            </p>
          </section>

          <TemplateSectionList
            sections={draft.sections}
            setSections={draft.setSections}
            readOnly={readOnly}
          />
        </div>
      </div>
    </div>
  );
}
