// "Add marglet": choose a template (and the AI preset to write with) from a searchable list.
import { Plus } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useSettingsStore } from "../settings/store";
import {
  Button,
  Command,
  CommandInput,
  CommandItem,
  CommandList,
  Popover,
  PopoverContent,
  PopoverTrigger,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
} from "../ui";
import { TemplateIconTile } from "./icons";
import { useTemplatesStore } from "./store";
import type { Template } from "../data/templateTypes";

export interface TemplatePickerProps {
  onSelect(template: Template, presetId: string): void;
  open?: boolean;
  onOpenChange?(open: boolean): void;
}

/** Templates whose label and description hold the query, ignoring letter case. */
export function filterTemplates(templates: readonly Template[], query: string): Template[] {
  const needle = query.trim().toLowerCase();
  if (needle === "") return [...templates];
  return templates.filter((template) =>
    `${template.label} ${template.description ?? ""}`.toLowerCase().includes(needle),
  );
}

export function TemplatePicker({ onSelect, open: ownerOpen, onOpenChange }: TemplatePickerProps) {
  const templates = useTemplatesStore((state) => state.templates);
  const presets = useSettingsStore((state) => state.presets);
  const activeMargletPresetId = useSettingsStore((state) => state.activeMargletPresetId);
  const [ownOpen, setOwnOpen] = useState(false);
  const open = ownerOpen ?? ownOpen;
  const setOpen = (next: boolean) => {
    if (ownerOpen === undefined) setOwnOpen(next);
    onOpenChange?.(next);
  };
  const [query, setQuery] = useState("");
  const [presetId, setPresetId] = useState("");
  // Closed by a choice: the list is taken out at once, not left to its closing animation. Even a
  // closing without one costs the click a forced style recalculation and a second render while the
  // new marglet's request goes out and its loading view is drawn.
  const [chosen, setChosen] = useState(false);

  // Every opening starts afresh, and so does a change of the presets while open.
  useEffect(() => {
    if (!open) return;
    setChosen(false);
    setQuery("");
    const active = presets.find((preset) => preset.id === activeMargletPresetId);
    setPresetId(active?.id ?? presets[0]?.id ?? "");
  }, [open, presets, activeMargletPresetId]);

  const shown = useMemo(() => filterTemplates(templates, query), [templates, query]);

  const choose = (template: Template) => {
    onSelect(template, presetId);
    setChosen(true);
    setOpen(false);
  };

  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button
          variant="ghost"
          size="icon"
          className="size-8 shrink-0"
          aria-label="Add marglet"
          title="Add marglet"
          data-testid="marglet-add-button"
        >
          <Plus />
        </Button>
      </PopoverTrigger>
      {/* The marglets column folds away in a narrow window; an open picker stays whole in the window. */}
      {(open || !chosen) && (
        <PopoverContent align="start" sticky="always" className="w-80 p-0">
          <Command shouldFilter={false} loop>
            <CommandInput
              autoFocus
              value={query}
              onValueChange={setQuery}
              placeholder="Find template..."
            />
            <CommandList className="max-h-[300px] p-1">
              {shown.length === 0 ? (
                <div className="py-6 text-center text-sm text-muted-foreground">
                  No templates found.
                </div>
              ) : (
                shown.map((template) => (
                  <CommandItem
                    key={template.id}
                    value={template.id}
                    onSelect={() => choose(template)}
                    className="gap-2.5"
                  >
                    <TemplateIconTile icon={template.icon} />
                    <span className="flex min-w-0 flex-1 flex-col">
                      <span className="truncate font-medium">{template.label}</span>
                      {template.description && (
                        <span className="truncate text-xs text-muted-foreground">
                          {template.description}
                        </span>
                      )}
                    </span>
                  </CommandItem>
                ))
              )}
            </CommandList>
          </Command>
          {presets.length > 0 && (
            <div className="border-t p-2">
              <Select value={presetId} onValueChange={setPresetId} disabled={presets.length === 1}>
                <SelectTrigger aria-label="AI preset" className="h-8 w-full text-xs">
                  <SelectValue placeholder="AI preset" />
                </SelectTrigger>
                <SelectContent>
                  {presets.map((preset) => (
                    <SelectItem key={preset.id} value={preset.id}>
                      {preset.name}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </div>
          )}
        </PopoverContent>
      )}
    </Popover>
  );
}
