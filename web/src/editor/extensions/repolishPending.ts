import { Extension } from "@tiptap/core";
import { Plugin, PluginKey, type EditorState } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

export type PendingRange = { from: number; to: number };

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    repolishPending: {
      setRepolishPending: (range: PendingRange) => ReturnType;
      clearRepolishPending: () => ReturnType;
    };
  }
}

export const repolishPendingKey = new PluginKey<PendingRange | null>("repolishPending");

export function getRepolishPending(state: EditorState): PendingRange | null {
  return repolishPendingKey.getState(state) ?? null;
}

/**
 * Dims the passage being re-polished. Plugin state plus a decoration, never a mark, so it can never
 * be saved into a note. Text inserted exactly at either edge stays outside; losing either edge drops it.
 */
export const RepolishPending = Extension.create({
  name: "repolishPending",

  addCommands() {
    return {
      setRepolishPending:
        ({ from, to }) =>
        ({ tr, dispatch }) => {
          if (dispatch) tr.setMeta(repolishPendingKey, { from, to });
          return true;
        },
      clearRepolishPending:
        () =>
        ({ tr, dispatch }) => {
          if (dispatch) tr.setMeta(repolishPendingKey, null);
          return true;
        },
    };
  },

  addProseMirrorPlugins() {
    return [
      new Plugin<PendingRange | null>({
        key: repolishPendingKey,
        state: {
          init: () => null,
          apply(tr, value) {
            const meta = tr.getMeta(repolishPendingKey) as PendingRange | null | undefined;
            if (meta !== undefined) return meta;
            if (!value || !tr.docChanged) return value;
            const from = tr.mapping.mapResult(value.from, 1);
            const to = tr.mapping.mapResult(value.to, -1);
            if (from.deleted || to.deleted || from.pos >= to.pos) return null;
            return { from: from.pos, to: to.pos };
          },
        },
        props: {
          decorations(state) {
            const range = repolishPendingKey.getState(state);
            if (!range) return null;
            return DecorationSet.create(state.doc, [
              Decoration.inline(range.from, range.to, { class: "repolish-pending" }),
            ]);
          },
        },
      }),
    ];
  },
});
