// The downloads of one kind of model started from a settings page, as their progress events arrive.
import { useCallback, useEffect, useEffectEvent, useState } from "react";
import type { ModelDownloadEvent, ModelKind } from "../../local-llm";
import { advanceDownload, startingDownload, type ModelDownload } from "../../setup";

const api = () => window.electronAPI;

export type ModelDownloads = Readonly<Record<string, ModelDownload>>;

export function useModelDownloads(
  kind: ModelKind,
  { onComplete }: { onComplete?(modelId: string): void } = {},
) {
  const [downloads, setDownloads] = useState<ModelDownloads>({});
  const completed = useEffectEvent((id: string) => onComplete?.(id));

  useEffect(() => {
    const onProgress = (_channel: unknown, event: ModelDownloadEvent) => {
      if (event?.kind !== kind || !event.modelId || !event.type) return;
      const id = event.modelId;
      setDownloads((all) => ({ ...all, [id]: advanceDownload(all[id], event, Date.now()) }));
      if (event.type === "model-download-complete") completed(id);
    };
    api().models.onProgress(onProgress);
    return () => api().models.offProgress(onProgress);
  }, [kind]);

  const set = useCallback((id: string, download: ModelDownload) => {
    setDownloads((all) => ({ ...all, [id]: download }));
  }, []);

  /** Starts a download; its progress and its failure arrive as events. */
  const start = useCallback(
    (id: string) => {
      set(id, startingDownload());
      try {
        if (kind === "whisper") api().models.downloadWhisper(id);
        else api().models.downloadLocalLlm(id);
      } catch (error) {
        console.error("Failed to start model download:", error);
        set(id, { ...startingDownload(), status: "error" });
      }
    },
    [kind, set],
  );

  /** Files found on disk count as complete downloads. */
  const markComplete = useCallback((ids: Iterable<string>) => {
    setDownloads((all) => {
      const next = { ...all };
      for (const id of ids) next[id] = { ...startingDownload(), status: "complete", percent: 100 };
      return next;
    });
  }, []);

  return { downloads, start, markComplete };
}
