// The template editor's "Structure Sections": each output block's title and instruction.
import { List, Plus, Trash2 } from "lucide-react";
import type { Dispatch, SetStateAction } from "react";
import { Button, cn, Input, Textarea } from "../ui";
import { READ_ONLY } from "./readOnlyField";
import type { TemplateSection } from "../data/templateTypes";

export function TemplateSectionList({
  sections,
  setSections,
  readOnly,
}: {
  sections: TemplateSection[];
  setSections: Dispatch<SetStateAction<TemplateSection[]>>;
  readOnly: boolean;
}) {
  const changeSection = (sectionId: string, change: Partial<TemplateSection>) =>
    setSections((list) =>
      list.map((section) => (section.id === sectionId ? { ...section, ...change } : section)),
    );

  return (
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
            onChange={(event) => changeSection(section.id, { instruction: event.target.value })}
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
              onClick={() => setSections((list) => list.filter((item) => item.id !== section.id))}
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
  );
}
