import type { Editor } from "@tiptap/core";
import { DOMParser as ProseMirrorParser } from "@tiptap/pm/model";
import { EditorState, Selection, TextSelection } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";
import { EditorContent, useEditor } from "@tiptap/react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { cn } from "../ui/cn";
import { releaseActivePolishedEditor, setActivePolishedEditor } from "../ui/activeEditor";
import { EditorBubbleToolbar } from "./EditorBubbleToolbar";
import { buildEditorExtensions } from "./extensions";
import { getRepolishPending } from "./extensions/repolishPending";
import type { InlineRecordingCallbacks } from "./recorderSlot";
import { sanitizedNoteBody, sanitizeHtml } from "../ui/sanitize";

export type PolishedEditorProps = {
  content: string;
  onUpdate?: (html: string) => void;
  className?: string;
  editable?: boolean;
  inlineRecording?: InlineRecordingCallbacks;
  onRepolishSelection?: (text: string) => Promise<string>;
};

// The typography comes with the editor's own class (typography.css): the plugin's prose selectors
// cost a long note most of its opening time.
const SURFACE_CLASS =
  "polished-editor mx-auto min-h-[300px] max-w-3xl px-8 py-8 font-sans focus:outline-none lg:px-12";

/**
 * Where the browser does not anchor scrolling itself (this web view), the editor's view keeps the
 * scroll by reading the page's layout before and after each update. While a new editor is set up
 * there is nothing to keep (it is new on the page, and the note is drawn out of the document), yet
 * each read would lay the page out once more on the way to its first frame. The view skips the
 * reads when the surface's style names an overflow anchor, as it does where the browser anchors.
 */
function holdScrollKeeping(surface: HTMLElement, hold: boolean): void {
  const style = surface.style as unknown as Record<string, string | undefined>;
  if (hold) {
    if (!("overflowAnchor" in style)) style.overflowAnchor = "auto";
  } else if (Object.prototype.hasOwnProperty.call(style, "overflowAnchor")) {
    delete style.overflowAnchor;
  }
}

/** Replaces the pending passage with the model's reply; false when the passage is gone meanwhile. */
export function applyRepolishReply(editor: Editor, reply: string): boolean {
  const range = getRepolishPending(editor.state);
  if (!range) return false;
  return editor
    .chain()
    .focus()
    .insertContentAt(range, sanitizeHtml(reply), { parseOptions: { preserveWhitespace: "full" } })
    .run();
}

export function PolishedEditor({
  content,
  onUpdate,
  className,
  editable = true,
  inlineRecording,
  onRepolishSelection,
}: PolishedEditorProps) {
  const onUpdateRef = useRef(onUpdate);
  onUpdateRef.current = onUpdate;
  const lastContent = useRef(content);
  const repolishing = useRef(false);
  const [isRepolishing, setIsRepolishing] = useState(false);
  const filled = useRef<Editor | null>(null);

  // Built once: the editor keeps its extensions and props for its lifetime, so re-renders cost nothing.
  const [options] = useState(() => ({
    extensions: buildEditorExtensions({ inlineRecording }),
    // The note goes in once the editor is in the page (below).
    content: "",
    editorProps: {
      // The surface is a text box: screen readers announce it by this name.
      attributes: { class: SURFACE_CLASS, "aria-label": "Note", "aria-multiline": "true" },
      transformPastedHTML: sanitizeHtml,
      // A click inside a selection collapses it there and goes no further (the toolbar hides).
      handleClick(view: EditorView, pos: number) {
        const { from, to, empty } = view.state.selection;
        if (empty || pos < from || pos > to) return false;
        const $pos = view.state.doc.resolve(pos);
        const caret = $pos.parent.inlineContent
          ? TextSelection.create(view.state.doc, pos)
          : Selection.near($pos);
        view.dispatch(view.state.tr.setSelection(caret));
        return true;
      },
      handleDOMEvents: {
        // Links in a note never open; the page-wide link handler skips clicks already taken.
        click(_view: EditorView, event: MouseEvent) {
          if (event.target instanceof Element && event.target.closest("a[href]")) {
            event.preventDefault();
          }
          return false;
        },
      },
    },
  }));

  const editor = useEditor({
    ...options,
    editable,
    immediatelyRender: true,
    shouldRerenderOnTransaction: false,
    onUpdate: ({ editor: changed }) => onUpdateRef.current?.(changed.getHTML()),
  });

  // Until the note is in, the view's scroll keeping is off (see holdScrollKeeping). Set while
  // rendering, as the content component sets up the node views before any effect here runs.
  if (filled.current !== editor && !editor.isDestroyed) holdScrollKeeping(editor.view.dom, true);

  // Mounting sets up the node views, which draws the whole document again and lays it out twice: for
  // a long note that was most of the time it took to open. So the editor mounts empty and its first
  // state, the note with the caret at its start, is set once the node views are there.
  useLayoutEffect(() => {
    if (filled.current === editor || editor.isDestroyed) return;
    filled.current = editor;
    const surface = editor.view.dom;
    const note = lastContent.current;
    if (note) {
      // Parsed once: the cleaned tree is read as it is, not written out and parsed again.
      const doc = ProseMirrorParser.fromSchema(editor.schema).parse(sanitizedNoteBody(note));
      // Drawn out of the document, the note's thousands of nodes go in as one insertion.
      const parent = surface.parentNode;
      const next = surface.nextSibling;
      parent?.removeChild(surface);
      editor.view.updateState(EditorState.create({ doc, plugins: editor.state.plugins }));
      parent?.insertBefore(surface, next);
    }
    holdScrollKeeping(surface, false);
  }, [editor]);

  useEffect(() => {
    setActivePolishedEditor(editor);
    return () => releaseActivePolishedEditor(editor);
  }, [editor]);

  useEffect(() => {
    if (editor.isEditable !== editable) editor.setEditable(editable);
  }, [editor, editable]);

  // Outside changes replace the note only while the user is not typing in it.
  useEffect(() => {
    if (content === lastContent.current) return;
    lastContent.current = content;
    if (editor.isDestroyed || editor.isFocused) return;
    if (content === editor.getHTML()) return;
    editor.commands.setContent(sanitizeHtml(content), { emitUpdate: true });
  }, [editor, content]);

  const repolishSelection = useCallback(async () => {
    if (!onRepolishSelection || repolishing.current || editor.isDestroyed) return;
    const { from, to, empty } = editor.state.selection;
    if (empty) return;
    const text = editor.state.doc.textBetween(from, to, "\n\n");
    if (!text.trim()) return;
    repolishing.current = true;
    setIsRepolishing(true);
    editor.commands.setRepolishPending({ from, to });
    try {
      const reply = await onRepolishSelection(text);
      if (!editor.isDestroyed && typeof reply === "string" && reply.trim()) {
        applyRepolishReply(editor, reply);
      }
    } catch {
      // The AI service already answers its failures with the unchanged text.
    } finally {
      if (!editor.isDestroyed) editor.commands.clearRepolishPending();
      repolishing.current = false;
      setIsRepolishing(false);
    }
  }, [editor, onRepolishSelection]);

  return (
    <div className={cn("polished-editor-root", className)}>
      <EditorContent editor={editor} />
      <EditorBubbleToolbar
        editor={editor}
        // Never rejects: a failed polish leaves the text as it was.
        onRepolishSelection={onRepolishSelection ? () => void repolishSelection() : undefined}
        isRepolishing={isRepolishing}
      />
    </div>
  );
}
