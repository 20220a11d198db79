// The dialog that adds or edits an AI provider, with its connection test.
import { AlertCircle, CheckCircle2, Loader2 } from "lucide-react";
import {
  Button,
  cn,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Input,
  Label,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
} from "../../ui";
import type { AiProviderType } from "../types";
import { LocalModelSelect } from "./LocalEngineSection";
import { SaveFailure } from "./SaveFailure";
import {
  canSaveProvider,
  canTestProvider,
  PROVIDER_TYPE_OPTIONS,
  providerTypeOption,
  withBaseURL,
  withProviderType,
  type ProviderForm,
} from "./providerForm";

export type ConnectionTestStatus = "idle" | "testing" | "success" | "error";

/** The dialogs' shared frame: never taller than the window, scrolling inside. */
export const DIALOG_FRAME =
  "max-h-[calc(100svh-2rem)] w-[calc(100%-2rem)] overflow-y-auto rounded-lg";

export function ProviderDialog({
  open,
  onOpenChange,
  editing,
  form,
  onFormChange,
  testStatus,
  testMessage,
  onTest,
  saveFailure,
  onSave,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  editing: boolean;
  form: ProviderForm;
  onFormChange(form: ProviderForm): void;
  testStatus: ConnectionTestStatus;
  testMessage: string;
  onTest(): void;
  /** Why the last save failed, shown until the next one. */
  saveFailure: string | null;
  onSave(): void;
}) {
  const option = providerTypeOption(form.type);
  const ollama = form.type === "ollama";
  const testing = testStatus === "testing";

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className={DIALOG_FRAME}>
        <DialogHeader>
          <DialogTitle>{editing ? "Edit Provider" : "Add Provider"}</DialogTitle>
          <DialogDescription>Configure a new AI provider connection</DialogDescription>
        </DialogHeader>
        <div className="grid grid-cols-1 min-w-0 gap-4">
          <div className="grid grid-cols-1 gap-2">
            <Label htmlFor="provider-name">Name</Label>
            <Input
              id="provider-name"
              placeholder="e.g., Local Ollama, Azure OpenAI"
              value={form.name}
              onChange={(event) => onFormChange({ ...form, name: event.target.value })}
            />
          </div>
          <div className="grid grid-cols-1 gap-2">
            <Label htmlFor="provider-type">Type</Label>
            <Select
              value={form.type}
              onValueChange={(type) => onFormChange(withProviderType(form, type as AiProviderType))}
            >
              <SelectTrigger id="provider-type">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {PROVIDER_TYPE_OPTIONS.map((item) => (
                  <SelectItem key={item.value} value={item.value}>
                    {item.label}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
            {option ? <p className="text-xs text-muted-foreground">{option.description}</p> : null}
          </div>
          {form.type === "local_llama" ? (
            <div className="grid grid-cols-1 gap-2">
              <Label htmlFor="provider-model-file">Model File</Label>
              <LocalModelSelect
                id="provider-model-file"
                value={form.modelFile}
                onValueChange={(modelFile) => onFormChange({ ...form, modelFile })}
              />
            </div>
          ) : (
            <>
              <div className="grid grid-cols-1 gap-2">
                <Label htmlFor="provider-url">Base URL</Label>
                <Input
                  id="provider-url"
                  type="url"
                  placeholder="https://api.openai.com/v1"
                  value={form.baseURL}
                  onChange={(event) => onFormChange(withBaseURL(form, event.target.value))}
                />
              </div>
              <div className="grid grid-cols-1 gap-2">
                <Label htmlFor="provider-key">
                  API Key
                  {ollama ? (
                    " (optional)"
                  ) : (
                    <>
                      {" "}
                      <span className="text-destructive">*</span>
                    </>
                  )}
                </Label>
                <Input
                  id="provider-key"
                  type="password"
                  autoComplete="off"
                  placeholder={ollama ? "Leave empty if not required" : "sk-..."}
                  value={form.apiKey}
                  onChange={(event) => onFormChange({ ...form, apiKey: event.target.value })}
                />
              </div>
            </>
          )}
          <Button
            variant="outline"
            className="w-full"
            disabled={!canTestProvider(form, testing)}
            onClick={onTest}
          >
            {testing ? (
              <>
                <Loader2 className="animate-spin" aria-hidden />
                Testing...
              </>
            ) : (
              "Test Connection"
            )}
          </Button>
          {testMessage && testStatus !== "testing" ? (
            <div
              role="status"
              className={cn(
                "flex items-start gap-2 rounded-md border p-3 text-sm break-words",
                testStatus === "success"
                  ? "border-success/40 bg-success-surface text-success"
                  : "border-destructive/40 bg-destructive/10 text-destructive",
              )}
            >
              {testStatus === "success" ? (
                <CheckCircle2 className="mt-0.5 size-4 shrink-0" aria-hidden />
              ) : (
                <AlertCircle className="mt-0.5 size-4 shrink-0" aria-hidden />
              )}
              <span className="min-w-0">{testMessage}</span>
            </div>
          ) : null}
          <SaveFailure title="Could not save the provider." reason={saveFailure} />
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button disabled={!canSaveProvider(form)} onClick={onSave}>
            Save
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
