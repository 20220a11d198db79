// The dialogs of the Audio & Transcription page: a transcription provider and a transcription model.
import { AlertCircle, Check, Download, FolderOpen, Loader2 } from "lucide-react";
import {
  Badge,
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
  Progress,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Tabs,
  TabsContent,
  TabsList,
  TabsTrigger,
} from "../../ui";
import { modelCatalogues } from "../catalogues";
import type { AudioProvider, AudioProviderType } from "../types";
import {
  audioProviderTypeLabel,
  TRANSCRIPTION_LANGUAGES,
  type AudioModelForm,
} from "./audioModels";
import { DIALOG_FRAME } from "./ProviderDialog";
import { SaveFailure } from "./SaveFailure";

export interface AudioProviderForm {
  name: string;
  type: AudioProviderType;
  threads?: number;
  binaryOverride?: string;
  apiKey?: string;
  baseURL?: string;
}

export function AudioProviderDialog({
  open,
  onOpenChange,
  editing,
  form,
  onFormChange,
  saveFailure,
  onSave,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  editing: boolean;
  form: AudioProviderForm;
  onFormChange(form: AudioProviderForm): void;
  /** Why the last save failed, shown until the next one. */
  saveFailure: string | null;
  onSave(): void;
}) {
  const threads = form.threads === undefined ? 4 : form.threads;
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className={DIALOG_FRAME}>
        <DialogHeader>
          <DialogTitle>{editing ? "Edit Provider" : "Add Provider"}</DialogTitle>
          <DialogDescription>Configure the audio transcription provider</DialogDescription>
        </DialogHeader>
        <div className="grid grid-cols-1 min-w-0 gap-4">
          <div className="grid grid-cols-1 gap-2">
            <Label htmlFor="provider-name">Name</Label>
            <Input
              id="provider-name"
              value={form.name}
              onChange={(event) => onFormChange({ ...form, name: event.target.value })}
            />
          </div>
          <div className="grid grid-cols-1 gap-2">
            <Label htmlFor="provider-type">Type</Label>
            <Select value={form.type} disabled>
              <SelectTrigger id="provider-type">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                <SelectItem value="whisper_local">Local Whisper.cpp</SelectItem>
                {form.type !== "whisper_local" ? (
                  <SelectItem value={form.type}>{audioProviderTypeLabel(form.type)}</SelectItem>
                ) : null}
              </SelectContent>
            </Select>
          </div>
          {form.type === "whisper_local" ? (
            <>
              <div className="grid grid-cols-1 gap-2">
                <Label htmlFor="threads">CPU Threads</Label>
                <Input
                  id="threads"
                  type="number"
                  min={1}
                  max={16}
                  value={Number.isFinite(threads) ? threads : ""}
                  onChange={(event) =>
                    onFormChange({ ...form, threads: Number.parseInt(event.target.value, 10) })
                  }
                />
              </div>
              <div className="grid grid-cols-1 gap-2">
                <Label htmlFor="binary-override">Binary Override (optional)</Label>
                <Input
                  id="binary-override"
                  placeholder="/custom/path/to/whisper-cli"
                  value={form.binaryOverride ?? ""}
                  onChange={(event) =>
                    onFormChange({ ...form, binaryOverride: event.target.value })
                  }
                />
                <p className="text-xs text-muted-foreground">
                  Leave empty to use the bundled whisper-cli.
                </p>
              </div>
            </>
          ) : null}
          <SaveFailure title="Could not save the provider." reason={saveFailure} />
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button onClick={onSave}>Save</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export interface SpeechDownload {
  percent: number;
  status: "downloading" | "complete" | "error";
}

function BuiltInModels({
  chosen,
  onChoose,
  checking,
  downloaded,
  progress,
  onDownload,
}: {
  chosen: string | undefined;
  onChoose(file: string): void;
  checking: boolean;
  downloaded: ReadonlySet<string>;
  progress: Readonly<Record<string, SpeechDownload>>;
  onDownload(file: string): void;
}) {
  if (checking) {
    return (
      <div className="flex justify-center py-8" aria-label="Checking downloads">
        <Loader2 className="size-5 animate-spin text-muted-foreground" aria-hidden />
      </div>
    );
  }
  return (
    <div
      role="radiogroup"
      aria-label="Built-in Models"
      className="max-h-[300px] space-y-2 overflow-y-auto pr-1"
    >
      {Object.entries(modelCatalogues().whisper).map(([file, model]) => {
        const selected = chosen === file;
        const state = progress[file];
        const ready = downloaded.has(file) || state?.status === "complete";
        const downloading = !ready && state?.status === "downloading";
        const percent = Math.round(state?.percent ?? 0);
        return (
          // The whole card chooses on a click; the radio inside it is what the keyboard and screen
          // readers reach, so the Download button beside it is not nested in a control.
          <div
            key={file}
            data-model-file={file}
            onClick={() => onChoose(file)}
            className={cn(
              "space-y-2 rounded-lg border p-3 has-[[role=radio]:focus-visible]:ring-1 has-[[role=radio]:focus-visible]:ring-ring",
              selected ? "border-primary bg-accent" : "hover:bg-accent/50",
            )}
          >
            <div className="flex items-center gap-3">
              <div
                role="radio"
                aria-checked={selected}
                tabIndex={0}
                onKeyDown={(event) => {
                  if (event.key === " " || event.key === "Enter") {
                    event.preventDefault();
                    onChoose(file);
                  }
                }}
                className="flex min-w-0 flex-1 items-center gap-3 outline-none"
              >
                <span
                  className={cn(
                    "flex size-4 shrink-0 items-center justify-center rounded-full border border-primary",
                  )}
                  aria-hidden
                >
                  {selected ? <span className="size-2 rounded-full bg-primary" /> : null}
                </span>
                <div className="min-w-0 flex-1">
                  <p className="truncate text-sm font-medium">{model.name}</p>
                  <p className="text-xs text-muted-foreground">{model.size}</p>
                </div>
              </div>
              {ready ? (
                <Badge variant="secondary" className="shrink-0 gap-1 text-success">
                  <Check className="size-3" aria-hidden /> Ready
                </Badge>
              ) : downloading ? (
                <Badge variant="outline" className="shrink-0">
                  Downloading...
                </Badge>
              ) : (
                <Button
                  variant="outline"
                  size="sm"
                  className="h-7 shrink-0"
                  onClick={(event) => {
                    event.stopPropagation();
                    onDownload(file);
                  }}
                >
                  <Download aria-hidden />
                  Download
                </Button>
              )}
            </div>
            {downloading ? (
              <div className="space-y-1">
                <Progress value={percent} />
                <div className="flex justify-between text-xs text-muted-foreground">
                  <span>Downloading...</span>
                  <span>{percent}%</span>
                </div>
              </div>
            ) : null}
            {!ready && state?.status === "error" ? (
              <p className="flex items-center text-xs text-destructive">
                <AlertCircle className="size-3" aria-hidden /> Download failed
              </p>
            ) : null}
          </div>
        );
      })}
    </div>
  );
}

export function AudioModelDialog({
  open,
  onOpenChange,
  editing,
  form,
  onFormChange,
  providers,
  tab,
  onTabChange,
  checking,
  downloaded,
  progress,
  onDownload,
  onBrowse,
  saveFailure,
  onSave,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  editing: boolean;
  form: AudioModelForm;
  onFormChange(form: AudioModelForm): void;
  providers: readonly AudioProvider[];
  tab: "builtin" | "custom";
  onTabChange(tab: "builtin" | "custom"): void;
  checking: boolean;
  downloaded: ReadonlySet<string>;
  progress: Readonly<Record<string, SpeechDownload>>;
  onDownload(file: string): void;
  onBrowse(): void;
  /** Why the last save failed, shown until the next one. */
  saveFailure: string | null;
  onSave(): void;
}) {
  const provider = providers.find((item) => item.id === form.providerId);
  const local = provider?.type === "whisper_local";
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className={cn(DIALOG_FRAME, local && "max-w-2xl")}>
        <DialogHeader>
          <DialogTitle>{editing ? "Edit Model" : "Add Model"}</DialogTitle>
          <DialogDescription>Configure an audio model preset</DialogDescription>
        </DialogHeader>
        <div className="grid grid-cols-1 min-w-0 gap-4">
          <div className="grid grid-cols-1 gap-2">
            <Label htmlFor="model-name">Model Name</Label>
            <Input
              id="model-name"
              placeholder="e.g., Whisper Small English"
              value={form.name}
              onChange={(event) => onFormChange({ ...form, name: event.target.value })}
            />
          </div>
          <div className="grid grid-cols-1 gap-2">
            <Label htmlFor="model-provider">Provider</Label>
            <Select value={form.providerId} disabled>
              <SelectTrigger id="model-provider">
                <SelectValue placeholder="Select provider" />
              </SelectTrigger>
              <SelectContent>
                {providers.map((item) => (
                  <SelectItem key={item.id} value={item.id}>
                    {item.name}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
            <p className="text-xs text-muted-foreground">
              Cloud providers will be available in a future update.
            </p>
          </div>
          {local ? (
            <Tabs
              value={tab}
              onValueChange={(value) => onTabChange(value as "builtin" | "custom")}
              className="min-w-0"
            >
              <TabsList className="grid w-full grid-cols-2">
                <TabsTrigger value="builtin">Built-in Models</TabsTrigger>
                <TabsTrigger value="custom">Custom Path</TabsTrigger>
              </TabsList>
              <TabsContent value="builtin">
                <BuiltInModels
                  chosen={form.modelId}
                  onChoose={(file) => onFormChange({ ...form, modelId: file })}
                  checking={checking}
                  downloaded={downloaded}
                  progress={progress}
                  onDownload={onDownload}
                />
              </TabsContent>
              <TabsContent value="custom" className="space-y-2">
                <Label htmlFor="model-path">Model File Path (.gguf or .bin)</Label>
                <div className="flex gap-2">
                  <Input
                    id="model-path"
                    placeholder="/path/to/ggml-small.bin"
                    value={form.modelPath ?? ""}
                    onChange={(event) => onFormChange({ ...form, modelPath: event.target.value })}
                  />
                  <Button
                    variant="outline"
                    size="icon"
                    className="shrink-0"
                    aria-label="Browse for a model file"
                    title="Browse"
                    onClick={onBrowse}
                  >
                    <FolderOpen />
                  </Button>
                </div>
                <p className="text-xs text-muted-foreground">
                  Use this if you have a custom fine-tuned model or a model not in the list.
                </p>
              </TabsContent>
            </Tabs>
          ) : (
            <div className="grid grid-cols-1 gap-2">
              <Label htmlFor="model-id">Model ID</Label>
              <Input
                id="model-id"
                placeholder="whisper-1, distil-whisper-large-v3-en, etc."
                value={form.modelId ?? ""}
                onChange={(event) => onFormChange({ ...form, modelId: event.target.value })}
              />
            </div>
          )}
          <div className="grid grid-cols-1 gap-2">
            <Label htmlFor="model-language">Spoken Language (Input)</Label>
            <Select
              value={form.language}
              onValueChange={(language) => onFormChange({ ...form, language })}
            >
              <SelectTrigger id="model-language">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {TRANSCRIPTION_LANGUAGES.map((item) => (
                  <SelectItem key={item.value} value={item.value}>
                    {item.label}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
            <p className="text-xs text-muted-foreground">The language spoken in your recordings</p>
          </div>
          <SaveFailure title="Could not save the model." reason={saveFailure} />
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button onClick={onSave}>Save</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
