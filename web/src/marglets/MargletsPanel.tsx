// The column beside an entry: one tab per marglet, the toolbar of the one shown, and its text.
import { AlertCircle, Check, Copy, RotateCw, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { FloatingArt } from "../empty-state";
import { getTemplateIcon, TemplatePicker } from "../templates";
import {
  afterPaint,
  Button,
  cn,
  GenerationSpinner,
  Tooltip,
  TooltipContent,
  TooltipProvider,
  TooltipTrigger,
} from "../ui";
import { useMargletsStore, type Marglet } from "./store";
import { useMargletGeneration } from "./useMargletGeneration";

export interface MargletsPanelProps {
  entryId: string;
  /** The entry's note, else its transcript, else "". */
  transcript: string;
}

// The Markdown renderer is not part of the first screen's script: the panel fetches it once it is
// on screen, so a marglet picked at once still streams in rather than appearing whole. Once fetched
// it is drawn at once: a suspended first render would hold the first text back.
type MarkdownView = typeof import("./MargletMarkdown").MargletMarkdown;
let markdownView: MarkdownView | null = null;
let markdownLoad: Promise<MarkdownView> | null = null;
const loadMarkdown = () =>
  (markdownLoad ??= import("./MargletMarkdown").then(
    (m) => (markdownView = m.MargletMarkdown),
    (error: unknown) => {
      markdownLoad = null;
      throw error;
    },
  ));

function useMarkdownView(): MarkdownView | null {
  const [view, setView] = useState<{ ready: MarkdownView } | { failed: unknown } | null>(() =>
    markdownView ? { ready: markdownView } : null,
  );
  useEffect(() => {
    if (view) return;
    let live = true;
    loadMarkdown().then(
      (ready) => live && setView({ ready }),
      (failed: unknown) => live && setView({ failed }),
    );
    return () => {
      live = false;
    };
  }, [view]);
  // A renderer that cannot be fetched fails where it is used.
  if (view && "failed" in view) throw view.failed;
  return view?.ready ?? null;
}

/**
 * Pieces may arrive faster than the Markdown renders: while streaming, the text drawn follows the
 * latest piece at most once a frame, skipping those that came in meanwhile, and a piece alone
 * renders nothing. Each drawing is kept, so the parts finished by then are not drawn again.
 */
function useShownText(id: string, streaming: boolean): string {
  const read = useCallback(
    () => useMargletsStore.getState().marglets.find((item) => item.id === id)?.result ?? "",
    [id],
  );
  const [shown, setShown] = useState(read);
  useEffect(() => {
    let frame = 0;
    const show = () => {
      frame = 0;
      setShown(read());
    };
    show();
    const stop = useMargletsStore.subscribe(() => {
      if (!streaming) show();
      else if (frame === 0) frame = requestAnimationFrame(show);
    });
    return () => {
      stop();
      cancelAnimationFrame(frame);
    };
  }, [read, streaming]);
  return shown;
}

function ResultMarkdown({ id, streaming }: { id: string; streaming: boolean }) {
  const text = useShownText(id, streaming);
  // A marglet seen streaming stays in parts when it is done: its last drawing is reused as it is.
  const [growing] = useState(streaming);
  const MargletMarkdown = useMarkdownView();
  return MargletMarkdown ? <MargletMarkdown text={text} growing={growing} /> : null;
}

/** Seconds since the start with the hundredths cut off: 1.29 s reads "1.2s". */
export function formatElapsed(startedAt: number, now: number): string {
  const tenths = Math.floor(Math.max(0, now - startedAt) / 100);
  return `${Math.floor(tenths / 10)}.${tenths % 10}s`;
}

export function MargletsPanel({ entryId, transcript }: MargletsPanelProps) {
  const generation = useMargletGeneration(entryId, transcript);
  useEffect(() => {
    // After the panel's first frame: the screen it is part of does not wait for the renderer's script.
    return afterPaint(() => {
      loadMarkdown().catch(() => {
        // Fetched ahead only: a failure shows where the renderer is used.
      });
    });
  }, []);
  const { marglets, activeMarglet } = generation;
  const busy = activeMarglet?.status === "loading" || activeMarglet?.status === "streaming";

  let body: ReactNode;
  if (!activeMarglet) {
    body = <MargletsEmptyState onChoose={() => generation.setPickerOpen(true)} />;
  } else if (activeMarglet.status === "loading") {
    body = <LoadingView startedAt={generation.generationStartedAt ?? Date.now()} />;
  } else if (activeMarglet.status === "error") {
    body = <ErrorView message={activeMarglet.error} />;
  } else {
    body = (
      <div
        data-testid="marglet-result"
        className="mx-auto min-h-[300px] w-full max-w-3xl px-6 py-6"
      >
        <ResultMarkdown
          key={activeMarglet.id}
          id={activeMarglet.id}
          streaming={activeMarglet.status === "streaming"}
        />
      </div>
    );
  }

  return (
    <TooltipProvider delayDuration={300}>
      <div className="flex h-full min-h-0 flex-col bg-background">
        <div className="flex h-14 shrink-0 items-center gap-2 border-b px-3">
          {marglets.length > 0 && (
            <>
              <div
                role="tablist"
                aria-label="Marglets"
                className="flex min-w-0 items-center gap-1 overflow-x-auto [scrollbar-width:none]"
              >
                {marglets.map((marglet) => (
                  <MargletTab
                    key={marglet.id}
                    marglet={marglet}
                    active={marglet.id === activeMarglet?.id}
                    onSelect={() =>
                      useMargletsStore.getState().setActiveMarglet(entryId, marglet.id)
                    }
                  />
                ))}
              </div>
              <div aria-hidden="true" className="h-5 w-px shrink-0 bg-border" />
            </>
          )}
          <TemplatePicker
            open={generation.pickerOpen}
            onOpenChange={generation.setPickerOpen}
            onSelect={generation.selectTemplate}
          />
        </div>
        {activeMarglet && (
          <div className="flex h-12 shrink-0 items-center gap-2 border-b px-3">
            <span className="max-w-[40%] truncate font-mono text-xs text-muted-foreground">
              {generation.presetName ?? ""}
            </span>
            <div className="ml-auto flex items-center gap-1">
              <ToolbarButton
                label={generation.copied ? "Copied as Markdown" : "Copy as Markdown"}
                disabled={activeMarglet.status !== "done"}
                // Never rejects: copying shows its own failure.
                onClick={() => void generation.copyActiveMarglet()}
                className={cn(
                  generation.copied &&
                    "bg-success-surface text-success hover:bg-success-surface hover:text-success",
                )}
              >
                {generation.copied ? <Check /> : <Copy />}
              </ToolbarButton>
              <ToolbarButton
                label="Re-Run Analysis"
                disabled={busy}
                onClick={() => generation.reRun(activeMarglet.id)}
              >
                <RotateCw />
              </ToolbarButton>
              <ToolbarButton
                label="Delete Marglet"
                disabled={busy}
                onClick={generation.removeActiveMarglet}
                className="hover:text-destructive"
              >
                <Trash2 />
              </ToolbarButton>
            </div>
          </div>
        )}
        {/* A marglet's text has nothing to tab to: the scroller itself takes the focus, so the
            keyboard can scroll a long one. */}
        <div
          className="min-h-0 flex-1 overflow-y-auto outline-none focus-visible:ring-1 focus-visible:ring-ring focus-visible:ring-inset"
          role={activeMarglet ? "region" : undefined}
          aria-label={activeMarglet ? activeMarglet.templateLabel : undefined}
          tabIndex={activeMarglet ? 0 : undefined}
        >
          {body}
        </div>
      </div>
    </TooltipProvider>
  );
}

function MargletTab({
  marglet,
  active,
  onSelect,
}: {
  marglet: Marglet;
  active: boolean;
  onSelect(): void;
}) {
  const Icon = getTemplateIcon(marglet.templateIcon);
  const ref = useRef<HTMLButtonElement>(null);
  // The row scrolls sideways: the marglet shown is kept in view (a new one is added at the end).
  useEffect(() => {
    if (active) ref.current?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [active]);
  return (
    <button
      ref={ref}
      type="button"
      role="tab"
      aria-selected={active}
      onClick={onSelect}
      className={cn(
        // Never wider than the row: a long name in a narrow panel ends in an ellipsis.
        "inline-flex h-8 max-w-full shrink-0 items-center gap-1.5 rounded-md px-2.5 text-sm whitespace-nowrap text-muted-foreground outline-none hover:bg-accent hover:text-accent-foreground focus-visible:ring-1 focus-visible:ring-ring",
        active && "bg-accent font-medium text-foreground",
      )}
      title={marglet.templateLabel}
    >
      <Icon aria-hidden="true" className="size-3.5 shrink-0" />
      <span className="min-w-0 truncate">{marglet.templateLabel}</span>
    </button>
  );
}

function ToolbarButton({
  label,
  disabled,
  onClick,
  className,
  children,
}: {
  label: string;
  disabled: boolean;
  onClick(): void;
  className?: string;
  children: ReactNode;
}) {
  // A disabled button takes no pointer events, so the tooltip hangs on a wrapper.
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span className="inline-flex">
          <Button
            variant="ghost"
            size="icon"
            aria-label={label}
            disabled={disabled}
            onClick={onClick}
            className={cn("size-8 text-muted-foreground", className)}
          >
            {children}
          </Button>
        </span>
      </TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  );
}

function MargletsEmptyState({ onChoose }: { onChoose(): void }) {
  return (
    <div className="flex h-full items-center justify-center p-6">
      <div className="flex max-w-sm flex-col items-center gap-3 text-center">
        <FloatingArt>
          <div className="relative h-10 w-14">
            <div className="absolute top-0 left-1 size-8 rotate-[-8deg] rounded-lg bg-muted-foreground/25" />
            <div className="absolute top-2 right-0 size-8 rotate-[10deg] rounded-lg bg-muted-foreground/45" />
          </div>
        </FloatingArt>
        <h2 className="mt-2 text-base font-semibold">No marglets yet</h2>
        <p className="text-sm text-muted-foreground">
          Marglets turn a transcript into focused notes like summaries, decisions, and action items.
        </p>
        <Button size="sm" variant="outline" className="mt-2" onClick={onChoose}>
          Choose a template
        </Button>
      </div>
    </div>
  );
}

function LoadingView({ startedAt }: { startedAt: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(timer);
  }, [startedAt]);
  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-6 px-6 py-6">
      {/* Without a GPU every frame of the pulse is drawn by the CPU: it starts once the wait has
          lasted, so a quick answer's request and first text do not compete with it. Its first
          frames hardly differ from the still bars anyway. */}
      <div aria-hidden="true" className="flex animate-pulse flex-col gap-3 [animation-delay:500ms]">
        <div className="h-5 w-2/5 rounded bg-foreground/10" />
        <div className="h-3.5 w-full rounded bg-foreground/10" />
        <div className="h-3.5 w-11/12 rounded bg-foreground/10" />
        <div className="h-3.5 w-4/5 rounded bg-foreground/10" />
      </div>
      <div className="flex items-center gap-2 text-xs text-muted-foreground">
        <GenerationSpinner />
        <span className="tabular-nums" data-testid="marglet-elapsed">
          {formatElapsed(startedAt, now)}
        </span>
      </div>
    </div>
  );
}

function ErrorView({ message }: { message: string | undefined }) {
  return (
    <div className="flex h-full items-center justify-center p-6">
      <div className="flex max-w-sm flex-col items-center gap-3 text-center">
        <div className="flex size-10 items-center justify-center rounded-xl bg-destructive/10 text-destructive">
          <AlertCircle className="size-5" />
        </div>
        <h2 className="text-base font-semibold">Generation Failed</h2>
        <p className="text-sm break-words text-muted-foreground">
          {message || "An error occurred while generating the marglet."}
        </p>
      </div>
    </div>
  );
}
