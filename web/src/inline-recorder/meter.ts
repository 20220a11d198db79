// The level meter's bars: each frame moves every bar towards a target built from the latest input
// level, a fixed envelope over the row and a slow wobble, so silence still breathes a little.

export const BAR_COUNT = 28;
export const FLOOR_SCALE = 0.16;
/** Without a level event for this long the level sinks by itself. */
export const DECAY_AFTER_MS = 250;
const DECAY_RATE = 6;
const MAX_FRAME_SECONDS = 0.1;
const RISE_RATE = 24;
const FALL_RATE = 7;

export interface MeterState {
  level: number;
  /** Time of the last level event, on the frames' clock. */
  lastEventAt: number;
  /** Time of the previous frame; null before the first. */
  lastFrameAt: number | null;
  scales: number[];
}

export function createMeterState(): MeterState {
  return {
    level: 0,
    lastEventAt: Number.NEGATIVE_INFINITY,
    lastFrameAt: null,
    scales: Array.from({ length: BAR_COUNT }, () => FLOOR_SCALE),
  };
}

/** A level event's value, clamped to 0..1; anything that is not a number counts as 0. */
export function eventLevel(value: unknown): number {
  if (typeof value !== "number" || Number.isNaN(value)) return 0;
  return Math.min(1, Math.max(0, value));
}

export function noteLevel(state: MeterState, level: unknown, at: number): void {
  state.level = eventLevel(level);
  state.lastEventAt = at;
}

/** One animation frame at time t (milliseconds): decays the level when it is stale and moves every bar. */
export function stepMeter(state: MeterState, t: number): void {
  const dt =
    state.lastFrameAt === null ? 0 : Math.min(MAX_FRAME_SECONDS, (t - state.lastFrameAt) / 1000);
  state.lastFrameAt = t;
  if (t - state.lastEventAt > DECAY_AFTER_MS) state.level *= Math.exp(-DECAY_RATE * dt);
  const last = BAR_COUNT - 1;
  for (let k = 0; k < BAR_COUNT; k++) {
    const p = k / last;
    const envelope = 0.45 + 0.55 * Math.sin(p * Math.PI);
    const wobble = 0.7 + 0.3 * Math.sin((5.5 * t) / 1000 + 0.9 * k);
    const target =
      FLOOR_SCALE + (1 - FLOOR_SCALE) * Math.min(1, 2 * state.level * envelope * wobble);
    const current = state.scales[k] ?? FLOOR_SCALE;
    const rate = target > current ? RISE_RATE : FALL_RATE;
    state.scales[k] = current + (target - current) * (1 - Math.exp(-rate * dt));
  }
}
