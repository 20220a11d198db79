// Mounts the entries context, the sidebar frame and the entry list in the running program, as the
// app shell will, plus small probes of the recorder and the dictation. Sets window.__ENTRIES_HOST__.
import { useEffect, useMemo, useState, type CSSProperties } from "react";
import { createRoot, type Root } from "react-dom/client";
import {
  useDictation,
  useRecorder,
  type DictationResult,
} from "../../../web/src/capture";
import { mixToMono, resampleTo16k } from "../../../web/src/capture/decode";
import {
  EntryProvider,
  useEntries,
  type EntriesContextValue,
} from "../../../web/src/entries/context";
import { AppSidebar } from "../../../web/src/entries/components/AppSidebar";
import { toEntryListItem } from "../../../web/src/entries/listItem";
import { useEntrySearch } from "../../../web/src/entries/useEntrySearch";
import { SidebarInset, SidebarProvider } from "../../../web/src/ui";

interface HostState {
  entries?: EntriesContextValue;
  path: string;
  imports: number;
  recorder?: ReturnType<typeof useRecorder>;
  dictation?: ReturnType<typeof useDictation>;
  dictationResults: DictationResult[];
  dictationErrors: string[];
  navigate?: (path: string) => void;
}

const state: HostState = {
  path: "/",
  imports: 0,
  dictationResults: [],
  dictationErrors: [],
};
let root: Root | undefined;

function Shell({ open }: { open: boolean }) {
  const entries = useEntries();
  const { onSearchQueryChange, searchSnippets } = useEntrySearch();
  const [path, setPath] = useState("/");
  state.entries = entries;
  state.path = path;
  state.navigate = setPath;
  const items = useMemo(
    () => entries.entries.map((entry) => toEntryListItem(entry)),
    [entries.entries],
  );
  return (
    <SidebarProvider
      defaultOpen={open}
      style={{ "--sidebar-width": "350px" } as CSSProperties}
    >
      <AppSidebar
        items={items}
        selectedId={entries.selectedId}
        onSelectEntry={entries.selectEntry}
        onToggleFavorite={(id) => void entries.toggleFavorite(id)}
        onEmptyTrash={() => entries.emptyTrash()}
        onCreateEntry={() => void entries.createEntry()}
        onImportAudio={() => (state.imports += 1)}
        isLoading={entries.isLoading}
        currentPath={path}
        navigate={setPath}
        onSearchQueryChange={onSearchQueryChange}
        searchSnippets={searchSnippets}
      />
      <SidebarInset className="items-center justify-center p-6 text-sm text-muted-foreground">
        <p id="host-selected">{entries.selectedEntry?.title ?? ""}</p>
      </SidebarInset>
    </SidebarProvider>
  );
}

function CaptureProbe() {
  const recorder = useRecorder();
  const dictation = useDictation(
    (result) => state.dictationResults.push(result),
    (message) => state.dictationErrors.push(message),
  );
  state.recorder = recorder;
  state.dictation = dictation;
  useEffect(
    () => () => {
      state.recorder = undefined;
      state.dictation = undefined;
    },
    [],
  );
  return null;
}

function container(): HTMLElement {
  let el = document.getElementById("entries-host");
  if (!el) {
    document.getElementById("root")!.style.display = "none";
    el = document.createElement("div");
    el.id = "entries-host";
    el.style.height = "100%";
    document.body.appendChild(el);
  }
  return el;
}

function render(node: React.ReactNode) {
  root?.unmount();
  root = createRoot(container());
  root.render(node);
}

/** Waits until boot has opened the database: the entries context loads once, on mount. */
async function databaseReady() {
  for (let i = 0; i < 600; i += 1) {
    const ok = await window.electronAPI?.entries.getAll().then(
      () => true,
      () => false,
    );
    if (ok) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error("the database never became ready");
}

async function mountSidebar({ open = true }: { open?: boolean } = {}) {
  await databaseReady();
  render(
    <EntryProvider>
      <Shell open={open} />
    </EntryProvider>,
  );
}

function mountCapture() {
  render(<CaptureProbe />);
}

function unmount() {
  root?.unmount();
  root = undefined;
}

/** A 48 kHz stereo buffer through the recorder's mono mix-down and 16 kHz resampling. */
async function resampleProbe(frames: number) {
  const context = new OfflineAudioContext(2, frames, 48_000);
  const buffer = context.createBuffer(2, frames, 48_000);
  for (let c = 0; c < 2; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < frames; i++)
      data[i] = 0.25 * Math.sin((2 * Math.PI * 440 * i) / 48_000);
  }
  const mono = mixToMono(buffer);
  const out = await resampleTo16k(mono, buffer.sampleRate);
  return { length: out.length };
}

declare global {
  interface Window {
    __ENTRIES_HOST__: typeof host;
  }
}

const host = {
  state,
  mountSidebar,
  mountCapture,
  unmount,
  resampleProbe,
};
window.__ENTRIES_HOST__ = host;
