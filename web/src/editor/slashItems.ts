import type { Editor, Range } from "@tiptap/core";
import {
  CheckSquare,
  Heading1,
  Heading2,
  Heading3,
  List,
  ListOrdered,
  Mic,
  Minus,
  Quote,
  type LucideIcon,
} from "lucide-react";
import { startInlineRecording } from "./recorderSlot";

export type SlashCommandItem = {
  title: string;
  description: string;
  icon: LucideIcon;
  keywords: string[];
  command: (props: { editor: Editor; range: Range }) => void;
};

// Each action starts by removing the typed "/" and query.
function run(editor: Editor, range: Range) {
  return editor.chain().focus().deleteRange(range);
}

export const SLASH_COMMAND_ITEMS: readonly SlashCommandItem[] = [
  {
    title: "Audio / Record",
    description: "Start inline recording",
    icon: Mic,
    keywords: ["audio", "rec", "record", "aufnahme"],
    command: ({ editor, range }) => {
      run(editor, range).run();
      startInlineRecording(editor);
    },
  },
  {
    title: "Heading 1",
    description: "Large section heading",
    icon: Heading1,
    keywords: ["h1", "heading1", "titel", "title"],
    command: ({ editor, range }) => run(editor, range).setNode("heading", { level: 1 }).run(),
  },
  {
    title: "Heading 2",
    description: "Medium section heading",
    icon: Heading2,
    keywords: ["h2", "heading2", "untertitel", "subtitle"],
    command: ({ editor, range }) => run(editor, range).setNode("heading", { level: 2 }).run(),
  },
  {
    title: "Heading 3",
    description: "Small section heading",
    icon: Heading3,
    keywords: ["h3", "heading3"],
    command: ({ editor, range }) => run(editor, range).setNode("heading", { level: 3 }).run(),
  },
  {
    title: "Bullet List",
    description: "Create a bulleted list",
    icon: List,
    keywords: ["list", "bullet", "punkte", "ul"],
    command: ({ editor, range }) => run(editor, range).toggleBulletList().run(),
  },
  {
    title: "Numbered List",
    description: "Create a numbered list",
    icon: ListOrdered,
    keywords: ["num", "number", "order", "ordered", "1.", "ol"],
    command: ({ editor, range }) => run(editor, range).toggleOrderedList().run(),
  },
  {
    title: "Task List",
    description: "Create a checklist",
    icon: CheckSquare,
    keywords: ["todo", "task", "check", "checkbox", "checklist"],
    command: ({ editor, range }) => run(editor, range).toggleTaskList().run(),
  },
  {
    title: "Quote",
    description: "Insert a blockquote",
    icon: Quote,
    keywords: ["quote", "blockquote", "zitat"],
    command: ({ editor, range }) => run(editor, range).toggleBlockquote().run(),
  },
  {
    title: "Divider",
    description: "Insert a horizontal divider",
    icon: Minus,
    keywords: ["div", "divider", "line", "hr", "trennlinie"],
    command: ({ editor, range }) => run(editor, range).setHorizontalRule().run(),
  },
];

/** Items whose title or any keyword contains the query, ignoring case; all of them for "". */
export function filterSlashItems(
  query: string,
  items: readonly SlashCommandItem[] = SLASH_COMMAND_ITEMS,
): SlashCommandItem[] {
  const q = query.toLowerCase();
  return items.filter(
    (item) =>
      item.title.toLowerCase().includes(q) ||
      item.keywords.some((keyword) => keyword.toLowerCase().includes(q)),
  );
}
