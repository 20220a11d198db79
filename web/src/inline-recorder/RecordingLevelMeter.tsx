// The live input level as a row of bars, driven straight on the bars' styles: a frame never re-renders.
import { useEffect, useRef } from "react";
import { RECORDING_LEVEL_EVENT, type RecordingLevelDetail } from "../capture";
import { cn } from "../ui";
import { BAR_COUNT, FLOOR_SCALE, createMeterState, noteLevel, stepMeter } from "./meter";

const BARS = Array.from({ length: BAR_COUNT }, (_, index) => index);
const FLOOR_TRANSFORM = `scaleY(${FLOOR_SCALE})`;

export function RecordingLevelMeter({ className }: { className?: string }) {
  const barsRef = useRef<(HTMLSpanElement | null)[]>([]);

  useEffect(() => {
    const state = createMeterState();
    const onLevel = (event: Event) => {
      noteLevel(
        state,
        (event as CustomEvent<RecordingLevelDetail>).detail?.level,
        performance.now(),
      );
    };
    let frame = 0;
    const draw = (t: number) => {
      stepMeter(state, t);
      barsRef.current.forEach((bar, k) => {
        if (bar) bar.style.transform = `scaleY(${(state.scales[k] ?? FLOOR_SCALE).toFixed(3)})`;
      });
      frame = requestAnimationFrame(draw);
    };
    window.addEventListener(RECORDING_LEVEL_EVENT, onLevel);
    frame = requestAnimationFrame(draw);
    return () => {
      window.removeEventListener(RECORDING_LEVEL_EVENT, onLevel);
      cancelAnimationFrame(frame);
    };
  }, []);

  return (
    <div
      aria-hidden="true"
      data-slot="recording-level-meter"
      className={cn("flex h-7 min-w-0 flex-1 items-center justify-between gap-px", className)}
    >
      {BARS.map((k) => (
        <span
          key={k}
          ref={(bar) => {
            barsRef.current[k] = bar;
          }}
          className="block h-[22px] w-[3px] min-w-px shrink rounded-full bg-foreground/60"
          style={{ transform: FLOOR_TRANSFORM }}
        />
      ))}
    </div>
  );
}
