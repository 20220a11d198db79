import type { Editor } from "@tiptap/core";
import type { EditorState } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";
import { useEditorState } from "@tiptap/react";
import { BubbleMenu } from "@tiptap/react/menus";
import {
  Bold,
  Check,
  Highlighter,
  Link as LinkIcon,
  List,
  Loader2,
  Pencil,
  Sparkles,
  Unlink,
  X,
} from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { cn } from "../ui/cn";
import {
  blockTypeLabel,
  headingLevelAt,
  isCurrentBlockType,
  type BlockTypeChoice,
} from "./blockType";
import { shortLinkLabel } from "./linkAddress";
import { isRecorderBusy } from "./recorderSlot";
import { useLinkEditing } from "./useLinkEditing";

export type EditorBubbleToolbarProps = {
  editor: Editor;
  onRepolishSelection?: () => void;
  isRepolishing?: boolean;
};

const BLOCK_CHOICES: ReadonlyArray<{ choice: BlockTypeChoice; label: string }> = [
  { choice: "paragraph", label: "Paragraph" },
  { choice: 1, label: "H1" },
  { choice: 2, label: "H2" },
  { choice: 3, label: "H3" },
];

function shouldShowToolbar({
  editor,
  element,
  view,
  state,
}: {
  editor: Editor;
  element: HTMLElement;
  view: EditorView;
  state: EditorState;
}): boolean {
  if (!(view.hasFocus() || element.contains(document.activeElement))) return false;
  if (state.selection.empty || !editor.isEditable) return false;
  return !isRecorderBusy(editor, state);
}

const TOOLBAR_CONTROL =
  "inline-flex h-8 min-w-8 cursor-default items-center justify-center gap-1.5 rounded-md px-2 text-sm font-medium text-foreground transition-colors outline-none hover:bg-accent hover:text-accent-foreground focus-visible:ring-1 focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-4 [&_svg]:shrink-0";

/**
 * A link the user's click opens outside the program (the shell hands it to the default browser or mail
 * program). Mouse-down is held back so the editor keeps its selection; the click still follows the link.
 */
function ToolbarLink({
  href,
  className,
  children,
}: {
  href: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <a
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      title={href}
      aria-label={href}
      className={cn(TOOLBAR_CONTROL, className)}
      onMouseDown={(event) => event.preventDefault()}
    >
      {children}
    </a>
  );
}

/** Acts on mouse-down so the editor keeps its selection; keyboard activation still works through click. */
function ToolbarButton({
  title,
  onAction,
  active = false,
  disabled = false,
  className,
  children,
}: {
  title: string;
  onAction: () => void;
  active?: boolean;
  disabled?: boolean;
  className?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={active}
      disabled={disabled}
      className={cn(TOOLBAR_CONTROL, active && "bg-accent text-accent-foreground", className)}
      onMouseDown={(event) => {
        event.preventDefault();
        if (!disabled) onAction();
      }}
      onClick={(event) => {
        if (event.detail === 0 && !disabled) onAction();
      }}
    >
      {children}
    </button>
  );
}

function ToolbarSeparator() {
  return <div role="separator" aria-orientation="vertical" className="mx-0.5 h-5 w-px bg-input" />;
}

type LinkEditing = ReturnType<typeof useLinkEditing>;

/** Takes the focus when it appears, so the address can be typed at once. */
function LinkInput({
  text,
  selectText,
  onTextChange,
  onApply,
  onCancel,
  onFocus,
  onBlur,
}: {
  text: string;
  selectText: boolean;
  onTextChange(text: string): void;
  onApply(): void;
  onCancel(): void;
  onFocus(): void;
  onBlur(): void;
}) {
  const inputRef = useRef<HTMLInputElement>(null);
  const selectOnMount = useRef(selectText);

  useEffect(() => {
    const input = inputRef.current;
    if (!input) return;
    input.focus();
    if (selectOnMount.current) input.select();
  }, []);

  return (
    <div className="flex items-center gap-1 pl-1.5">
      <LinkIcon className="size-4 shrink-0 text-muted-foreground" />
      <input
        ref={inputRef}
        value={text}
        placeholder="Enter URL..."
        aria-label="Link address"
        className="h-8 w-48 bg-transparent px-1 text-sm outline-none placeholder:text-muted-foreground"
        onChange={(event) => onTextChange(event.target.value)}
        onFocus={onFocus}
        onBlur={onBlur}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            onApply();
          } else if (event.key === "Escape") {
            event.preventDefault();
            onCancel();
          }
        }}
      />
      <ToolbarButton title="Apply link (Enter)" onAction={onApply}>
        <Check />
      </ToolbarButton>
      <ToolbarButton title="Cancel (Escape)" onAction={onCancel}>
        <X />
      </ToolbarButton>
    </div>
  );
}

function LinkPreview({ link }: { link: LinkEditing }) {
  return (
    <div className="flex items-center gap-0.5">
      <ToolbarLink href={link.previewHref} className="max-w-64 font-normal text-muted-foreground">
        <LinkIcon />
        <span className="truncate">{shortLinkLabel(link.previewHref)}</span>
      </ToolbarLink>
      <ToolbarSeparator />
      <ToolbarButton title="Edit link" onAction={link.edit}>
        <Pencil />
      </ToolbarButton>
      <ToolbarButton title="Remove link" onAction={link.remove}>
        <Unlink />
      </ToolbarButton>
    </div>
  );
}

function BlockTypeMenu({
  editor,
  level,
  open,
  onOpenChange,
}: {
  editor: Editor;
  level: number;
  open: boolean;
  onOpenChange(open: boolean): void;
}) {
  const chooseBlock = (choice: BlockTypeChoice) => {
    const chain = editor.chain().focus();
    if (choice === "paragraph") chain.setParagraph().run();
    else chain.setHeading({ level: choice }).run();
    onOpenChange(false);
  };

  return (
    <div className="relative">
      <ToolbarButton
        title="Text Block Type"
        active={open}
        className="w-9 font-semibold"
        onAction={() => onOpenChange(!open)}
      >
        {blockTypeLabel(level)}
      </ToolbarButton>
      {open && (
        <div
          role="menu"
          className="absolute top-full left-0 mt-1 flex min-w-32 flex-col rounded-md border bg-popover p-1 text-popover-foreground shadow-md"
        >
          {BLOCK_CHOICES.map(({ choice, label }) => {
            const current = isCurrentBlockType(choice, level);
            return (
              <button
                key={label}
                type="button"
                role="menuitem"
                className={cn(
                  "flex cursor-default items-center justify-between gap-4 rounded-sm px-2 py-1.5 text-left text-sm outline-none hover:bg-accent hover:text-accent-foreground",
                  current && "bg-accent font-medium text-accent-foreground",
                )}
                onMouseDown={(event) => {
                  event.preventDefault();
                  chooseBlock(choice);
                }}
              >
                <span>{label}</span>
                {current && <span aria-hidden="true">✓</span>}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

export function EditorBubbleToolbar({
  editor,
  onRepolishSelection,
  isRepolishing = false,
}: EditorBubbleToolbarProps) {
  const link = useLinkEditing(editor);
  const [blockMenuOpen, setBlockMenuOpen] = useState(false);

  const marks = useEditorState({
    editor,
    selector: ({ editor: current }) => ({
      bold: current.isActive("bold"),
      highlight: current.isActive("highlight"),
      bulletList: current.isActive("bulletList"),
      link: current.isActive("link"),
      level: headingLevelAt(current.state),
    }),
  });

  useEffect(() => {
    const onSelection = () => setBlockMenuOpen(false);
    editor.on("selectionUpdate", onSelection);
    return () => {
      editor.off("selectionUpdate", onSelection);
    };
  }, [editor]);

  let content: ReactNode;
  if (link.mode === "input") {
    content = (
      <LinkInput
        text={link.text}
        selectText={link.selectText}
        onTextChange={link.setText}
        onApply={link.apply}
        onCancel={link.cancel}
        onFocus={link.onInputFocus}
        onBlur={link.onInputBlur}
      />
    );
  } else if (link.mode === "preview") {
    content = <LinkPreview link={link} />;
  } else {
    content = (
      <div className="flex items-center gap-0.5">
        {onRepolishSelection && (
          <>
            <ToolbarButton
              title={isRepolishing ? "Refining..." : "Refine selection"}
              disabled={isRepolishing}
              onAction={onRepolishSelection}
            >
              {isRepolishing ? <Loader2 className="animate-spin" /> : <Sparkles />}
              <span>{isRepolishing ? "Refining..." : "Refine"}</span>
            </ToolbarButton>
            <ToolbarSeparator />
          </>
        )}
        <BlockTypeMenu
          editor={editor}
          level={marks.level}
          open={blockMenuOpen}
          onOpenChange={setBlockMenuOpen}
        />
        <ToolbarButton
          title="Bullet List"
          active={marks.bulletList}
          onAction={() => editor.chain().focus().toggleBulletList().run()}
        >
          <List />
        </ToolbarButton>
        <ToolbarSeparator />
        <ToolbarButton
          title="Bold"
          active={marks.bold}
          onAction={() => editor.chain().focus().toggleBold().run()}
        >
          <Bold />
        </ToolbarButton>
        <ToolbarButton
          title="Highlight"
          active={marks.highlight}
          onAction={() => editor.chain().focus().toggleHighlight().run()}
        >
          <Highlighter />
        </ToolbarButton>
        <ToolbarButton
          title={marks.link ? "Edit Link" : "Add Link"}
          active={marks.link}
          onAction={() => {
            setBlockMenuOpen(false);
            link.start();
          }}
        >
          <LinkIcon />
        </ToolbarButton>
      </div>
    );
  }

  return (
    <BubbleMenu
      editor={editor}
      pluginKey="editorBubbleToolbar"
      shouldShow={shouldShowToolbar}
      appendTo={() => document.body}
      options={{ placement: "top", offset: 8 }}
      className="editor-bubble-toolbar z-[70] flex items-center rounded-lg border bg-popover p-1 text-popover-foreground shadow-md"
    >
      {content}
    </BubbleMenu>
  );
}
