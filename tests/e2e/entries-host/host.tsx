// Mounts the entries context, the sidebar frame and the entry list in the running program, as the
// app shell will, plus small probes of the recorder and the dictation. Sets window.__ENTRIES_HOST__.
import { useEffect, useMemo, useState, type CSSProperties } from "react";
import { flushSync } from "react-dom";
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
import {
  toEntryListItem,
  type EntryListItem,
} from "../../../web/src/entries/listItem";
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

/** `count` list items with 20 tags spread over them, newest first. */
function benchItems(count: number): EntryListItem[] {
  const now = Date.now();
  return Array.from({ length: count }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
    title: `Entry ${i} about ${["travel", "work", "garden", "music", "books"][i % 5]}`,
    createdAt: new Date(now - i * 60_000),
    isFavorite: i % 7 === 0,
    tags: [`tag-${i % 20}`, `tag-${(i * 3) % 20}`],
    icon: "file-audio",
    status: "done" as const,
  }));
}

/** Resolves once the frame after this point has been painted. */
function nextPaint(): Promise<number> {
  return new Promise((resolve) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(0);
    }),
  );
}

/** The entry list alone with `count` items: milliseconds from rendering to the painted frame. */
async function mountList(count: number) {
  const items = benchItems(count);
  root?.unmount();
  root = createRoot(container());
  const start = performance.now();
  flushSync(() =>
    root!.render(
      <SidebarProvider
        defaultOpen
        style={{ "--sidebar-width": "350px" } as CSSProperties}
      >
        <AppSidebar
          items={items}
          selectedId={items[0]!.id}
          onSelectEntry={() => {}}
          onToggleFavorite={() => {}}
          onEmptyTrash={async () => 0}
          onCreateEntry={() => {}}
          onImportAudio={() => {}}
          isLoading={false}
          currentPath="/"
          navigate={() => {}}
          onSearchQueryChange={() => {}}
          searchSnippets={null}
        />
      </SidebarProvider>,
    ),
  );
  return (await nextPaint()) - start;
}

/**
 * The same titles as plain DOM rows, with a tag button and a search box that filter them: the
 * baseline the list is measured against. Milliseconds from building to the painted frame.
 */
async function mountBaseline(count: number) {
  const items = benchItems(count);
  root?.unmount();
  root = undefined;
  const host = container();
  host.replaceChildren();
  const start = performance.now();
  const panel = document.createElement("div");
  panel.style.cssText = "width:350px;height:100%;overflow:auto";
  const input = document.createElement("input");
  input.placeholder = "Plain search";
  const tagButton = document.createElement("button");
  tagButton.textContent = "tag-3";
  const list = document.createElement("ul");
  const rows = items.map((item) => {
    const li = document.createElement("li");
    const button = document.createElement("button");
    button.textContent = item.title;
    li.appendChild(button);
    list.appendChild(li);
    return li;
  });
  let tag: string | null = null;
  const filter = () => {
    const text = input.value.toLowerCase();
    items.forEach((item, i) => {
      const show =
        (tag === null || item.tags.includes(tag)) &&
        item.title.toLowerCase().includes(text);
      rows[i]!.style.display = show ? "" : "none";
    });
  };
  input.addEventListener("input", filter);
  tagButton.addEventListener("click", () => {
    tag = tag === null ? "tag-3" : null;
    filter();
  });
  panel.append(input, tagButton, list);
  host.appendChild(panel);
  return (await nextPaint()) - start;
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
  mountList,
  mountBaseline,
};
window.__ENTRIES_HOST__ = host;
