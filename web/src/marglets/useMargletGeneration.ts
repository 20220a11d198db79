// Making a marglet from a template: the row, the streamed answer, the saved text, and what the
// panel's toolbar does with the marglet shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { showErrorToast, showSuccessToast } from "../ui/toasts";
import { writeClipboardText } from "../bridge/clipboard";
import { useSettingsStore } from "../settings/store";
import { useTemplatesStore } from "../templates/store";
import type { Template } from "../data/templateTypes";
import { beginRun, endRun, runStartedAt, useMargletsStore, type Marglet } from "./store";

export const COPIED_MS = 1_200;
const GENERATION_ERROR_TOAST = "marglet-generation-error";

interface RunRequest {
  entryId: string;
  template: Template;
  transcript: string;
  /** A new marglet's preset ("" when no preset exists), or a re-run's stored one. */
  presetId: string | undefined;
  /** The marglet run again; absent for a new marglet. */
  margletId?: string;
}

function generate(id: () => string, template: Template, transcript: string, presetId?: string) {
  let first = true;
  return window.electronAPI.ai.generateMarglet(
    { template, transcript, ...(presetId ? { presetId } : {}) },
    (piece) => {
      // For the benchmarks: when the run's first text arrives.
      if (first) performance.mark("marglets:marglet-first-piece");
      first = false;
      useMargletsStore.getState().appendMargletChunk(id(), piece);
    },
  );
}

async function runGeneration({ entryId, template, transcript, presetId, margletId }: RunRequest) {
  const store = useMargletsStore.getState();
  let id: string | null = null;
  try {
    let answer: Promise<string>;
    if (margletId === undefined) {
      // The request goes out first and the new row is written meanwhile: the request's reads of
      // the settings are then queued before the write, so the disk never stands before the answer.
      let placedId = "";
      answer = generate(() => placedId, template, transcript, presetId);
      answer.catch(() => {
        // Met below once the row exists: a failure before then is not left unhandled.
      });
      const placed = store.placeMarglet(entryId, template, presetId ?? "");
      placedId = placed.id;
      // Without its row the run has nowhere to go: its answer is dropped.
      await placed.stored;
      id = placed.id;
    } else {
      beginRun(margletId);
      try {
        await store.updateMargletStatus(margletId, "loading");
      } catch (error) {
        endRun(margletId);
        throw error;
      }
      id = margletId;
      answer = generate(() => margletId, template, transcript, presetId);
    }
    const result = await answer;
    await store.updateMargletResult(id, result);
  } catch (error) {
    console.error("Failed to generate marglet:", error);
    showErrorToast("Marglet generation failed", error, {
      id: GENERATION_ERROR_TOAST,
      fallbackMessage:
        margletId === undefined
          ? "Could not generate the marglet."
          : "Could not regenerate the marglet.",
    });
    if (id !== null) await recordFailure(id, error);
  } finally {
    if (id !== null) endRun(id);
  }
}

/** Stores the failure; when even that fails, the view still leaves the running state. */
async function recordFailure(id: string, error: unknown) {
  const message = error instanceof Error ? error.message : "Unknown error";
  try {
    await useMargletsStore.getState().updateMargletStatus(id, "error", message);
  } catch {
    useMargletsStore.setState((state) => ({
      marglets: state.marglets.map((item) =>
        item.id === id ? { ...item, status: "error" as const, error: message } : item,
      ),
    }));
  }
}

/** Two records of one marglet that differ at most in the text its stream is adding to. */
function sameButStreamedText(a: Marglet, b: Marglet): boolean {
  if (a === b) return true;
  if (a.id !== b.id || a.status !== "streaming" || b.status !== "streaming") return false;
  const keys = Object.keys(a) as (keyof Marglet)[];
  return (
    keys.length === Object.keys(b).length &&
    keys.every((key) => key === "result" || a[key] === b[key])
  );
}

export interface MargletGeneration {
  /** While a marglet streams, its `result` here may lag: the text is read from the store where shown. */
  marglets: Marglet[];
  activeMarglet: Marglet | null;
  presetName: string | null;
  /** Epoch milliseconds; null without an active marglet. */
  generationStartedAt: number | null;
  selectTemplate(template: Template, presetId: string): void;
  reRun(margletId: string): void;
  copyActiveMarglet(): Promise<void>;
  removeActiveMarglet(): void;
  copied: boolean;
  pickerOpen: boolean;
  setPickerOpen(open: boolean): void;
}

export function useMargletGeneration(entryId: string, transcript: string): MargletGeneration {
  // A piece of a stream changes only the text: the tabs and the toolbar are not drawn again for it.
  const held = useRef<Marglet[]>([]);
  const marglets = useMargletsStore((state) => {
    const next = state.marglets.filter((item) => item.entryId === entryId);
    const previous = held.current;
    if (
      next.length === previous.length &&
      next.every((item, index) => sameButStreamedText(item, previous[index]!))
    ) {
      return previous;
    }
    held.current = next;
    return next;
  });
  const activeId = useMargletsStore((state) => state.activeMargletIdByEntry[entryId] ?? null);
  const margletsReady = useMargletsStore((state) => state.isInitialized);
  const presets = useSettingsStore((state) => state.presets);
  const activeMargletPresetId = useSettingsStore((state) => state.activeMargletPresetId);
  const [copied, setCopied] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const transcriptRef = useRef(transcript);
  transcriptRef.current = transcript;

  useEffect(() => {
    // The stores' loads never reject: a failed one is logged and leaves the list empty.
    if (!useTemplatesStore.getState().isInitialized) void useTemplatesStore.getState().init();
    if (!useMargletsStore.getState().isInitialized) void useMargletsStore.getState().init(); // as above
  }, []);

  useEffect(() => {
    // Never rejects: a failed load is logged and keeps the list shown.
    if (margletsReady) void useMargletsStore.getState().loadMargletsForEntry(entryId);
  }, [margletsReady, entryId]);

  const activeMarglet = marglets.find((item) => item.id === activeId) ?? null;

  const clearCopied = useCallback(() => {
    if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    copiedTimer.current = null;
    setCopied(false);
  }, []);

  // Another marglet shown: the copy mark belonged to the one before.
  useEffect(() => clearCopied(), [activeMarglet?.id, clearCopied]);
  useEffect(
    () => () => {
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const selectTemplate = useCallback(
    (template: Template, presetId: string) => {
      // Never rejects: a failed run is shown in a toast and stored on the marglet.
      void runGeneration({ entryId, template, transcript: transcriptRef.current, presetId });
    },
    [entryId],
  );

  const reRun = useCallback(
    (margletId: string) => {
      const marglet = useMargletsStore
        .getState()
        .marglets.find((item) => item.id === margletId && item.entryId === entryId);
      if (!marglet) return;
      const template = useTemplatesStore
        .getState()
        .templates.find((item) => item.id === marglet.templateId);
      if (!template) return;
      // As above.
      void runGeneration({
        entryId,
        template,
        transcript: transcriptRef.current,
        presetId: marglet.presetId || undefined,
        margletId,
      });
    },
    [entryId],
  );

  const copyActiveMarglet = useCallback(async () => {
    if (!activeMarglet || activeMarglet.status !== "done") return;
    const text = activeMarglet.result.trim();
    if (text === "") return;
    try {
      await writeClipboardText(text);
    } catch (error) {
      showErrorToast("Could not copy markdown", error, {
        id: "marglet-copy-markdown-error",
        fallbackMessage: "The marglet could not be copied to the clipboard.",
      });
      return;
    }
    showSuccessToast("Markdown copied", "The marglet is in your clipboard.", {
      id: "marglet-copy-markdown-success",
    });
    if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    setCopied(true);
    copiedTimer.current = setTimeout(() => {
      copiedTimer.current = null;
      setCopied(false);
    }, COPIED_MS);
  }, [activeMarglet]);

  const removeActiveMarglet = useCallback(() => {
    // Never rejects: the store logs a failed delete and keeps the marglet.
    if (activeMarglet) void useMargletsStore.getState().removeMarglet(activeMarglet.id);
  }, [activeMarglet]);

  let presetName: string | null = null;
  if (activeMarglet && (activeMarglet.status === "done" || activeMarglet.status === "streaming")) {
    const presetId = activeMarglet.presetId || activeMargletPresetId;
    presetName = presets.find((preset) => preset.id === presetId)?.name ?? null;
  }

  const generationStartedAt = activeMarglet
    ? (runStartedAt(activeMarglet.id) ?? activeMarglet.createdAt)
    : null;

  return {
    marglets,
    activeMarglet,
    presetName,
    generationStartedAt,
    selectTemplate,
    reRun,
    copyActiveMarglet,
    removeActiveMarglet,
    copied,
    pickerOpen,
    setPickerOpen,
  };
}
