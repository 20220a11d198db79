import type { EditorState } from "@tiptap/pm/state";

export type BlockTypeChoice = "paragraph" | 1 | 2 | 3;

/** The heading level (1 to 6) of the block holding the selection's start, or 0 for any other block. */
export function headingLevelAt(state: EditorState): number {
  const parent = state.selection.$from.parent;
  return parent.type.name === "heading" ? Number(parent.attrs.level) : 0;
}

/** "H1", "H2" or "H3" for those headings, "P" for everything else (deeper headings included). */
export function blockTypeLabel(level: number): string {
  return level >= 1 && level <= 3 ? `H${level}` : "P";
}

/** Whether a menu choice is the block's current type; a deeper heading matches none. */
export function isCurrentBlockType(choice: BlockTypeChoice, level: number): boolean {
  return choice === "paragraph" ? level === 0 : choice === level;
}
