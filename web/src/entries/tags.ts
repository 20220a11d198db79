// Tags are stored per entry as a JSON array of texts; one tag has one colour whatever its case.
import { useMemo } from "react";

export interface TagStat {
  tag: string;
  count: number;
}

export interface TagColors {
  bg: string;
  border: string;
  bgActive: string;
  borderActive: string;
  text: string;
  dot: string;
}

/** The texts of a stored tags value; anything that is not a JSON array gives no tags. */
export function parseTags(json: string | null | undefined): string[] {
  let value: unknown;
  try {
    value = JSON.parse(json ? json : "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter((tag): tag is string => typeof tag === "string");
}

const baseCollator = new Intl.Collator(undefined, { sensitivity: "base" });
const localeCollator = new Intl.Collator();

/** Every tag of the live entries once (case ignored, first form kept), in locale order. */
export function collectTags(
  entries: readonly { tags?: string | null; status?: string | null }[],
): string[] {
  const seen = new Map<string, string>();
  for (const entry of entries) {
    if (entry.status === "deleted") continue;
    for (const tag of parseTags(entry.tags)) {
      const key = tag.toLowerCase();
      if (!seen.has(key)) seen.set(key, tag);
    }
  }
  return [...seen.values()].sort(baseCollator.compare);
}

/** How many live items carry each tag (case ignored), most used first. */
export function computeTagStats(
  items: readonly { tags: readonly string[]; status: string }[],
): TagStat[] {
  const stats = new Map<string, TagStat>();
  for (const item of items) {
    if (item.status === "deleted") continue;
    for (const tag of item.tags) {
      const key = tag.toLowerCase();
      const stat = stats.get(key);
      if (stat) stat.count += 1;
      else stats.set(key, { tag, count: 1 });
    }
  }
  return [...stats.values()].sort(
    (a, b) => b.count - a.count || localeCollator.compare(a.tag, b.tag),
  );
}

export function useTagStats(items: readonly { tags: readonly string[]; status: string }[]) {
  return useMemo(() => computeTagStats(items), [items]);
}

/** FNV-1a over the UTF-16 code units of the lower-cased tag, as an unsigned 32-bit number. */
export function tagHash(tag: string): number {
  const text = tag.toLowerCase();
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

export function tagHue(tag: string): number {
  return tagHash(tag) % 360;
}

const hsl = (hue: number, saturation: number, lightness: number, alpha = 1) =>
  `hsl(${hue} ${saturation}% ${lightness}% / ${alpha})`;

export function getTagColors(tag: string): TagColors {
  const hue = tagHue(tag);
  return {
    bg: hsl(hue, 65, 55, 0.05),
    border: hsl(hue, 50, 55, 0.35),
    bgActive: hsl(hue, 65, 55, 0.1),
    borderActive: hsl(hue, 60, 55, 0.6),
    // Mixed into the theme's text colour so it stays readable in light and dark.
    text: `color-mix(in oklch, ${hsl(hue, 55, 50)} 30%, var(--foreground) 70%)`,
    dot: hsl(hue, 45, 60),
  };
}

export function getTagDotColor(tag: string): string {
  return getTagColors(tag).dot;
}

/** Adds the tag, or removes it when it is already active (case ignored). */
export function toggleActiveTag(active: readonly string[], tag: string): string[] {
  const key = tag.toLowerCase();
  return active.some((t) => t.toLowerCase() === key)
    ? active.filter((t) => t.toLowerCase() !== key)
    : [...active, tag];
}

export function removeActiveTag(active: readonly string[], tag: string): string[] {
  const key = tag.toLowerCase();
  return active.filter((t) => t.toLowerCase() !== key);
}
