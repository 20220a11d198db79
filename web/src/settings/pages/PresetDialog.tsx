// The dialog that pairs a provider with one of its models.
import { Check, ChevronsUpDown } from "lucide-react";
import { useState } from "react";
import {
  Button,
  cn,
  Command,
  CommandEmpty,
  CommandGroup,
  CommandInput,
  CommandItem,
  CommandList,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Input,
  Label,
  Popover,
  PopoverContent,
  PopoverTrigger,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
} from "../../ui";
import type { AiProvider } from "../types";
import { DIALOG_FRAME } from "./ProviderDialog";
import { SaveFailure } from "./SaveFailure";

export interface PresetForm {
  name: string;
  providerId: string;
  modelId: string;
}

export function PresetDialog({
  open,
  onOpenChange,
  editing,
  form,
  onFormChange,
  onProviderChange,
  providers,
  models,
  loadingModels,
  saveFailure,
  onSave,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  editing: boolean;
  form: PresetForm;
  onFormChange(form: PresetForm): void;
  /** A provider chosen: the model is emptied and that provider's models are loaded. */
  onProviderChange(providerId: string): void;
  providers: readonly AiProvider[];
  models: readonly string[];
  loadingModels: boolean;
  /** Why the last save failed, shown until the next one. */
  saveFailure: string | null;
  onSave(): void;
}) {
  const [pickerOpen, setPickerOpen] = useState(false);
  const modelText = loadingModels
    ? "Loading..."
    : form.modelId ||
      (!form.providerId
        ? "Select provider first"
        : models.length === 0
          ? "No models available"
          : "Select model...");

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className={DIALOG_FRAME}>
        <DialogHeader>
          <DialogTitle>{editing ? "Edit Preset" : "Add Preset"}</DialogTitle>
          <DialogDescription>Configure a provider and model combination</DialogDescription>
        </DialogHeader>
        <div className="grid grid-cols-1 min-w-0 gap-4">
          <div className="grid grid-cols-1 gap-2">
            <Label htmlFor="preset-name">Preset Name</Label>
            <Input
              id="preset-name"
              placeholder="e.g., Fast GPT-4, Local Llama 3.2"
              value={form.name}
              onChange={(event) => onFormChange({ ...form, name: event.target.value })}
            />
          </div>
          <div className="grid grid-cols-1 gap-2">
            <Label htmlFor="preset-provider">Provider</Label>
            <Select
              value={form.providerId}
              onValueChange={onProviderChange}
              disabled={providers.length === 0}
            >
              <SelectTrigger id="preset-provider">
                <SelectValue
                  placeholder={
                    providers.length === 0 ? "No providers available" : "Select provider"
                  }
                />
              </SelectTrigger>
              <SelectContent>
                {providers.map((provider) => (
                  <SelectItem key={provider.id} value={provider.id}>
                    {provider.name}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </div>
          <div className="grid grid-cols-1 gap-2">
            <Label htmlFor="preset-model">Model</Label>
            <Popover modal open={pickerOpen} onOpenChange={setPickerOpen}>
              <PopoverTrigger asChild>
                <Button
                  id="preset-model"
                  variant="outline"
                  role="combobox"
                  aria-expanded={pickerOpen}
                  disabled={loadingModels || models.length === 0}
                  className={cn(
                    "w-full justify-between font-normal",
                    !form.modelId && "text-muted-foreground",
                  )}
                >
                  <span className="truncate">{modelText}</span>
                  <ChevronsUpDown className="opacity-50" aria-hidden />
                </Button>
              </PopoverTrigger>
              <PopoverContent
                align="start"
                className="w-(--radix-popover-trigger-width) max-w-[calc(100vw-2rem)] p-0"
              >
                <Command>
                  <CommandInput placeholder="Search model..." />
                  <CommandList className="max-h-[min(300px,40svh)]">
                    <CommandEmpty>No model found.</CommandEmpty>
                    <CommandGroup>
                      {models.map((model) => (
                        <CommandItem
                          key={model}
                          value={model}
                          onSelect={() => {
                            onFormChange({ ...form, modelId: model });
                            setPickerOpen(false);
                          }}
                        >
                          <Check
                            className={cn(model === form.modelId ? "opacity-100" : "opacity-0")}
                            aria-hidden
                          />
                          <span className="break-all">{model}</span>
                        </CommandItem>
                      ))}
                    </CommandGroup>
                  </CommandList>
                </Command>
              </PopoverContent>
            </Popover>
          </div>
          <SaveFailure title="Could not save the preset." reason={saveFailure} />
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button
            disabled={!form.name.trim() || !form.providerId || !form.modelId}
            onClick={onSave}
          >
            Save
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
