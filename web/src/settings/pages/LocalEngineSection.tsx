// The built-in model runtime: its server, the downloaded model files and new downloads.
import { Download, Trash2 } from "lucide-react";
import { useState } from "react";
import type { LocalLlmModelListItem } from "../../local-llm";
import {
  Badge,
  Button,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
} from "../../ui";
import { modelCatalogues } from "../catalogues";
import { DEFAULT_LOCAL_MODEL_FILE, useSettingsStore } from "../store";
import { SettingsSection } from "../components/SettingsSection";

/** A choice among the catalogue's language-model files, each shown with its size. */
export function LocalModelSelect({
  value,
  onValueChange,
  id,
  className,
  "aria-label": ariaLabel,
}: {
  value: string;
  onValueChange: (file: string) => void;
  id?: string;
  className?: string;
  "aria-label"?: string;
}) {
  return (
    <Select value={value} onValueChange={onValueChange}>
      <SelectTrigger id={id} aria-label={ariaLabel} className={className}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {Object.entries(modelCatalogues().llm).map(([file, model]) => (
          <SelectItem key={file} value={file}>
            {model.name} ({model.size})
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

export interface DownloadProgress {
  percent: number;
  status: "downloading" | "complete" | "error";
}

export function LocalEngineSection({
  hasLocalProvider,
  models,
  progress,
  onSetUp,
  onRestart,
  onStop,
  onSetActive,
  onDelete,
  onDownload,
}: {
  hasLocalProvider: boolean;
  models: readonly LocalLlmModelListItem[];
  progress: Readonly<Record<string, DownloadProgress>>;
  onSetUp(): void;
  onRestart(): void;
  onStop(): void;
  onSetActive(file: string): void;
  onDelete(file: string): void;
  onDownload(file: string): void;
}) {
  const server = useSettingsStore((state) => state.localLlmServer);
  const [chosen, setChosen] = useState(DEFAULT_LOCAL_MODEL_FILE);
  const chosenProgress = progress[chosen];
  const downloading = chosenProgress?.status === "downloading";

  return (
    <SettingsSection
      title="Local Engine"
      description="Manage the built-in local AI runtime and downloaded local models."
    >
      <div className="flex flex-wrap items-start justify-between gap-3 rounded-lg border p-4">
        <div className="min-w-0 space-y-1">
          <div className="flex items-center gap-2">
            <span className="text-sm font-medium">Marglets Local AI</span>
            <Badge variant="outline" data-testid="local-llm-status">
              {server.status}
            </Badge>
          </div>
          <p className="text-xs break-all text-muted-foreground">
            {server.url ?? "Server starts on first local AI request."}
          </p>
          {server.error ? (
            <p className="text-xs break-words text-destructive">{server.error}</p>
          ) : null}
        </div>
        <div className="flex flex-wrap gap-2">
          {hasLocalProvider ? (
            <>
              <Button variant="outline" size="sm" onClick={onRestart}>
                Restart
              </Button>
              <Button variant="outline" size="sm" onClick={onStop}>
                Stop
              </Button>
            </>
          ) : (
            <Button variant="outline" size="sm" onClick={onSetUp}>
              Set up local AI
            </Button>
          )}
        </div>
      </div>

      {models.length === 0 ? (
        <p className="text-sm text-muted-foreground">No local LLM models downloaded yet.</p>
      ) : (
        <ul className="space-y-2">
          {models.map((model) => (
            <li
              key={model.id}
              data-testid="local-model-row"
              className="flex flex-wrap items-center justify-between gap-2 rounded-lg border p-3"
            >
              <div className="min-w-0">
                <p className="truncate text-sm font-medium" title={model.name}>
                  {model.name}
                </p>
                <p className="text-xs text-muted-foreground">
                  {model.incompatible
                    ? `${model.size} - incompatible with this runtime`
                    : model.size}
                </p>
              </div>
              <div className="flex shrink-0 gap-1">
                <Button
                  variant="outline"
                  size="sm"
                  disabled={model.incompatible}
                  onClick={() => onSetActive(model.id)}
                >
                  Set as active
                </Button>
                <Button
                  variant="ghost"
                  size="icon"
                  className="size-8 text-destructive hover:text-destructive"
                  aria-label={`Delete ${model.name}`}
                  title={`Delete ${model.name}`}
                  onClick={() => onDelete(model.id)}
                >
                  <Trash2 />
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}

      <div className="flex flex-wrap items-center gap-2">
        <LocalModelSelect
          value={chosen}
          onValueChange={setChosen}
          aria-label="Model to download"
          className="w-auto min-w-0 flex-[1_1_14rem]"
        />
        <Button variant="outline" disabled={downloading} onClick={() => onDownload(chosen)}>
          <Download aria-hidden />
          {downloading ? `${Math.round(chosenProgress.percent)}%` : "Download model"}
        </Button>
      </div>
      {chosenProgress?.status === "error" ? (
        <p className="text-xs text-destructive">Download failed</p>
      ) : null}
    </SettingsSection>
  );
}
