// Which rows of a long list are near the view: only those exist in the document, so a list of
// 100,000 entries paints, filters and scrolls like a list of twenty.
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";

/** A row's height until it has been laid out once: a title and a date. */
export const ESTIMATED_ROW_PX = 60;
/** Rows kept beyond each edge of the view, so a fast scroll or a Tab finds them already there. */
export const OVERSCAN_PX = 600;
/** The view's height while the scroller has none (not laid out yet). */
export const FALLBACK_VIEW_PX = 1_000;

/** Where each row starts, rows `gap` apart; the last element is where the list ends. */
export function rowOffsets(count: number, heightOf: (index: number) => number, gap: number) {
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i += 1) offsets[i + 1] = offsets[i]! + heightOf(i) + gap;
  return offsets;
}

/** The rows [start, end) that reach into [top, bottom). */
export function rowRange(offsets: Float64Array, top: number, bottom: number) {
  const count = offsets.length - 1;
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1]! <= top) lo = mid + 1;
    else hi = mid;
  }
  const start = lo;
  hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid]! < bottom) lo = mid + 1;
    else hi = mid;
  }
  return { start, end: Math.max(start, lo) };
}

const plainRow = () => "";

/**
 * The window of `rows` to render inside `scroller`, and the space that stands in for the rows above
 * and below it. Heights are measured as rows are laid out and kept by row id; a row not laid out yet
 * is expected as high as the last row of its kind (`kindOf`: what shapes its height), so a new result
 * is rendered once, at its real size, rather than too many rows first and fewer after.
 */
export function useRowWindow<T extends { id: string }>(
  rows: readonly T[],
  gap: number,
  kindOf: (row: T) => string = plainRow,
) {
  const scrollerRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const heights = useRef(new Map<string, number>());
  const typical = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  const [view, setView] = useState({ top: 0, height: 0 });

  const expectedOf = (row: T) =>
    heights.current.get(row.id) ?? typical.current.get(kindOf(row)) ?? ESTIMATED_ROW_PX;
  const offsets = useMemo(
    () => rowOffsets(rows.length, (i) => expectedOf(rows[i]!), gap),
    // `measured` counts the heights learnt since: the offsets follow them.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [rows, gap, kindOf, measured],
  );
  const viewHeight = view.height > 0 ? view.height : FALLBACK_VIEW_PX;
  // A list that just got shorter is still scrolled as far as the longer one was, until the next read.
  const top = Math.min(view.top, Math.max(0, offsets[rows.length]! - viewHeight));
  const { start, end } = rowRange(offsets, top - OVERSCAN_PX, top + viewHeight + OVERSCAN_PX);

  // What the observers need of the latest render: which row each element shows, and its kind.
  const latest = useRef({ kindOf, expectedOf, rowOf: new Map<Element, T>() });

  // Heights and the scroll are read where the layout is already done (a resize observation after
  // layout, a scroll event), never after a render: reading them there would force a layout in every pass.
  const observer = useRef<ResizeObserver | null>(null);
  useLayoutEffect(() => {
    const scroller = scrollerRef.current;
    const list = listRef.current;
    if (!scroller || !list) return;
    const read = () =>
      setView((old) =>
        old.top === scroller.scrollTop && old.height === scroller.clientHeight
          ? old
          : { top: scroller.scrollTop, height: scroller.clientHeight },
      );
    scroller.addEventListener("scroll", read, { passive: true });
    if (typeof ResizeObserver !== "function") {
      read();
      return () => scroller.removeEventListener("scroll", read);
    }
    let first = true;
    const resize = new ResizeObserver((changes) => {
      const { kindOf, expectedOf, rowOf } = latest.current;
      // Only a height other than the one a row was placed with moves the rows.
      let changed = false;
      for (const change of changes) {
        const row = rowOf.get(change.target);
        if (!row) continue;
        const height = (change.target as HTMLElement).offsetHeight;
        if (height <= 0) continue;
        if (height !== expectedOf(row)) changed = true;
        heights.current.set(row.id, height);
        typical.current.set(kindOf(row), height);
      }
      // The scroller's size, or a list that got shorter (which may have moved the scroll), is read here
      // too. The first answer is rendered before the first frame is painted; later ones render as any
      // update does (rendering them within the observation could add rows the same frame cannot measure).
      const update = () => {
        if (changed) setMeasured((n) => n + 1);
        read();
      };
      if (first) {
        first = false;
        flushSync(update);
      } else update();
    });
    resize.observe(scroller);
    resize.observe(list);
    observer.current = resize;
    return () => {
      scroller.removeEventListener("scroll", read);
      resize.disconnect();
      observer.current = null;
    };
  }, []);

  // The rows just rendered are observed: a new row reports its height once laid out, a row whose height
  // changes reports it again. Rows that left are let go.
  useLayoutEffect(() => {
    const list = listRef.current;
    const { rowOf } = latest.current;
    latest.current = { kindOf, expectedOf, rowOf };
    if (!list) return;
    const resize = observer.current;
    for (const element of rowOf.keys()) {
      if (element.parentNode !== list) {
        rowOf.delete(element);
        resize?.unobserve(element);
      }
    }
    for (let i = 0; i < list.children.length && start + i < end; i += 1) {
      const element = list.children[i]!;
      if (!rowOf.has(element)) resize?.observe(element);
      rowOf.set(element, rows[start + i]!);
    }
  });

  return {
    scrollerRef,
    listRef,
    start,
    end,
    /** The height of the rows before the window, and after it (with the gap that leads into it). */
    before: offsets[start]!,
    after: offsets[rows.length]! - offsets[end]!,
  };
}
