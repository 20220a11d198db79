/**
 * Runs `run` once the next frame is painted (a frame's callbacks run before its paint; a task queued
 * from one runs after it), `delayMs` later still. Answers a cancel, for an effect's clean-up.
 */
export function afterPaint(run: () => void, delayMs = 0): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(run, delayMs);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
