// The Transcript view: the entry's takes with their timed segments, playback and deletion.
import { Mic, Pause, Play, Trash2 } from "lucide-react";
import { memo, useMemo } from "react";
import { FloatingArt } from "../empty-state";
import { formatTime } from "../entries";
import { Button, cn } from "../ui";
import type { Segment } from "./useEntrySegments";

export interface TakeGroup {
  fileId: string;
  audioFile?: Segment["audioFile"];
  segments: Segment[];
}

/** Takes in list order; a take without segments has no group and so no number. */
export function groupTakes(segments: readonly Segment[]): TakeGroup[] {
  const groups: TakeGroup[] = [];
  const byId = new Map<string, TakeGroup>();
  for (const segment of segments) {
    let group = byId.get(segment.fileId);
    if (!group) {
      group = { fileId: segment.fileId, segments: [] };
      if (segment.audioFile) group.audioFile = segment.audioFile;
      byId.set(segment.fileId, group);
      groups.push(group);
    }
    group.segments.push(segment);
  }
  return groups;
}

/** Whole seconds as minutes and seconds; the minutes go past 59 (75:03). */
export function formatSegmentTime(seconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const minutes = Math.floor(whole / 60);
  return `${String(minutes).padStart(2, "0")}:${String(whole % 60).padStart(2, "0")}`;
}

export interface TakesPaneProps {
  className?: string;
  segments: readonly Segment[];
  onSeek(fileId: string, seconds: number): void;
  onDeleteTake?(fileId: string, takeNumber: number): void;
  activeFileId: string | null;
  currentTime: number;
  isPlaying: boolean;
  onPlay?(fileId: string): void;
  onPause?(): void;
  onRecord?(): void;
  onImportAudio?(): void;
}

export function TakesPane({
  className,
  segments,
  onSeek,
  onDeleteTake,
  activeFileId,
  currentTime,
  isPlaying,
  onPlay,
  onPause,
  onRecord,
  onImportAudio,
}: TakesPaneProps) {
  const groups = useMemo(() => groupTakes(segments), [segments]);
  if (groups.length === 0) {
    return (
      <TakesEmptyState className={className} onRecord={onRecord} onImportAudio={onImportAudio} />
    );
  }
  return (
    <div className={cn("h-full overflow-y-auto", className)}>
      <div className="mx-auto flex w-full max-w-[896px] flex-col gap-6 px-6 py-6">
        {groups.map((group, index) => {
          const active = group.fileId === activeFileId;
          return (
            <TakeSection
              key={group.fileId}
              group={group}
              number={index + 1}
              playing={active && isPlaying}
              // Only the playing take follows the clock, so the others need not render on each tick.
              highlightTime={active && isPlaying ? currentTime : null}
              onSeek={onSeek}
              onDeleteTake={onDeleteTake}
              onPlay={onPlay}
              onPause={onPause}
            />
          );
        })}
      </div>
    </div>
  );
}

interface TakeSectionProps {
  group: TakeGroup;
  number: number;
  playing: boolean;
  highlightTime: number | null;
  onSeek(fileId: string, seconds: number): void;
  onDeleteTake?(fileId: string, takeNumber: number): void;
  onPlay?(fileId: string): void;
  onPause?(): void;
}

const TakeSection = memo(function TakeSection({
  group,
  number,
  playing,
  highlightTime,
  onSeek,
  onDeleteTake,
  onPlay,
  onPause,
}: TakeSectionProps) {
  const created = group.audioFile ? formatTime(group.audioFile.createdAt) : null;
  const label = `Take ${number}`;
  return (
    <section aria-label={label} className="flex flex-col gap-1">
      <div className="group flex h-9 items-center gap-2 rounded-md">
        {onPlay && onPause && (
          <Button
            variant="ghost"
            size="icon"
            className={cn("size-7", playing && "text-primary")}
            title={playing ? "Pause" : `Play ${label}`}
            aria-label={playing ? "Pause" : `Play ${label}`}
            onClick={() => (playing ? onPause() : onPlay(group.fileId))}
          >
            {playing ? <Pause /> : <Play />}
          </Button>
        )}
        <span className="text-sm font-semibold">{label}</span>
        {created && <span className="text-xs text-muted-foreground">{created}</span>}
        {onDeleteTake && (
          <Button
            variant="ghost"
            size="icon"
            className="ml-auto size-7 text-muted-foreground opacity-0 group-focus-within:opacity-100 group-hover:opacity-100 hover:text-destructive focus-visible:opacity-100"
            title={`Delete ${label}`}
            aria-label={`Delete ${label}`}
            onClick={() => onDeleteTake(group.fileId, number)}
          >
            <Trash2 />
          </Button>
        )}
      </div>
      <ol className="flex flex-col">
        {group.segments.map((segment) => {
          const time = formatSegmentTime(segment.start);
          const highlighted =
            highlightTime !== null && segment.start <= highlightTime && highlightTime < segment.end;
          return (
            <li
              key={segment.id}
              data-highlighted={highlighted || undefined}
              className={cn(
                "flex items-start gap-3 rounded-md px-1 py-1",
                highlighted && "bg-transcript-highlight",
              )}
            >
              <button
                type="button"
                title="Seek to this time"
                onClick={() => onSeek(group.fileId, segment.start)}
                className="shrink-0 rounded px-1 pt-0.5 font-mono text-xs text-muted-foreground tabular-nums outline-none hover:text-foreground focus-visible:ring-1 focus-visible:ring-ring"
              >
                {time}
              </button>
              <button
                type="button"
                aria-label={`Seek to ${time}: ${segment.text}`}
                onClick={() => onSeek(group.fileId, segment.start)}
                className="min-w-0 flex-1 rounded px-1 text-left text-sm leading-relaxed break-words whitespace-pre-wrap outline-none focus-visible:ring-1 focus-visible:ring-ring"
              >
                {segment.text}
              </button>
            </li>
          );
        })}
      </ol>
    </section>
  );
});

function TakesEmptyState({
  className,
  onRecord,
  onImportAudio,
}: Pick<TakesPaneProps, "className" | "onRecord" | "onImportAudio">) {
  return (
    <div className={cn("flex h-full items-center justify-center p-6", className)}>
      <div className="flex max-w-sm flex-col items-center gap-3 text-center">
        <FloatingArt>
          <div className="flex size-12 items-center justify-center rounded-2xl bg-muted text-muted-foreground">
            <Mic className="size-6" />
          </div>
        </FloatingArt>
        <h2 className="mt-2 text-base font-semibold">No recordings yet</h2>
        <p className="text-sm text-muted-foreground">
          Record your first session, or import an audio
        </p>
        {(onRecord || onImportAudio) && (
          <div className="mt-2 flex flex-wrap justify-center gap-2">
            {onRecord && (
              <Button size="sm" onClick={onRecord}>
                <Mic />
                Record
              </Button>
            )}
            {onImportAudio && (
              <Button size="sm" variant="outline" onClick={onImportAudio}>
                Import audio
              </Button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
