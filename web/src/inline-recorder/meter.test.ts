import { describe, expect, it } from "vitest";
import {
  BAR_COUNT,
  FLOOR_SCALE,
  createMeterState,
  eventLevel,
  noteLevel,
  stepMeter,
} from "./meter";

describe("the level meter", () => {
  it.each<[unknown, number]>([
    [0.4, 0.4],
    [1.7, 1],
    [-2, 0],
    ["0.5", 0],
    [Number.NaN, 0],
    [undefined, 0],
  ])("an event level of %j counts as %s", (value, level) => {
    expect(eventLevel(value)).toBe(level);
  });

  it("starts every bar at the floor; the first frame moves nothing", () => {
    const state = createMeterState();
    noteLevel(state, 1, 0);
    expect(state.scales).toEqual(Array(BAR_COUNT).fill(FLOOR_SCALE));
    stepMeter(state, 10);
    expect(state.scales).toEqual(Array(BAR_COUNT).fill(FLOOR_SCALE));
  });

  it("moves each bar towards its target at the rising rate, the frame capped at 0.1 s", () => {
    const state = createMeterState();
    stepMeter(state, 0);
    noteLevel(state, 0.3, 0);
    const t = 500; // 0.5 s later, counted as 0.1 s
    stepMeter(state, t);
    for (let k = 0; k < BAR_COUNT; k++) {
      const envelope = 0.45 + 0.55 * Math.sin((k / (BAR_COUNT - 1)) * Math.PI);
      const wobble = 0.7 + 0.3 * Math.sin((5.5 * t) / 1000 + 0.9 * k);
      // The level is stale after 250 ms: it decays for this frame first.
      const level = 0.3 * Math.exp(-6 * 0.1);
      const target = 0.16 + 0.84 * Math.min(1, 2 * level * envelope * wobble);
      const expected = FLOOR_SCALE + (target - FLOOR_SCALE) * (1 - Math.exp(-24 * 0.1));
      expect(state.scales[k]).toBeCloseTo(expected, 10);
    }
  });

  it("holds the level while events are fresh and lets it sink by e^(-6 dt) per frame after 250 ms", () => {
    const state = createMeterState();
    stepMeter(state, 1_000);
    noteLevel(state, 0.8, 1_000);
    stepMeter(state, 1_016);
    stepMeter(state, 1_250);
    expect(state.level).toBe(0.8);
    stepMeter(state, 1_266);
    expect(state.level).toBeCloseTo(0.8 * Math.exp(-6 * 0.016), 12);
    let previous = state.level;
    for (let t = 1_282; t < 4_000; t += 16) {
      stepMeter(state, t);
      expect(state.level).toBeLessThan(previous);
      previous = state.level;
    }
    // The bars fall back towards the floor at the falling rate.
    for (const scale of state.scales) expect(scale).toBeLessThan(FLOOR_SCALE + 0.01);
    expect(Math.min(...state.scales)).toBeGreaterThanOrEqual(FLOOR_SCALE);
  });

  it("a full level lifts the middle of the row most and its ends less", () => {
    const state = createMeterState();
    stepMeter(state, 0);
    for (let t = 16; t <= 2_000; t += 16) {
      noteLevel(state, 1, t);
      stepMeter(state, t);
    }
    const middle = state.scales[Math.floor(BAR_COUNT / 2)]!;
    expect(middle).toBeGreaterThan(0.8);
    expect(state.scales[0]!).toBeLessThan(middle);
    expect(state.scales[BAR_COUNT - 1]!).toBeLessThan(middle);
  });
});
