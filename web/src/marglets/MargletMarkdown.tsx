// A marglet's Markdown as GitHub renders it, minus anything active: raw HTML is not rendered, script
// addresses are dropped, and no link click moves the page away.
import { Check } from "lucide-react";
import type { Root } from "hast";
import { Children, isValidElement, memo, useMemo, type MouseEvent, type ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { cn } from "../ui";
import { splitMarkdown, type MarkdownPart } from "./markdownBlocks";

const OUTWARD = new Set(["http:", "https:", "mailto:", "tel:"]);

/**
 * Outward links are left to the shell's link handling. Anything else would move the page itself
 * (a footnote's "#…" would even change the route), so such a click only scrolls to its target.
 */
function onLinkClick(event: MouseEvent<HTMLAnchorElement>) {
  const href = event.currentTarget.getAttribute("href") ?? "";
  let protocol = "";
  try {
    protocol = new URL(href).protocol;
  } catch {
    // Relative or fragment address.
  }
  if (OUTWARD.has(protocol)) return;
  event.preventDefault();
  if (href.startsWith("#") && href.length > 1) {
    const id = decodeURIComponent(href.slice(1));
    const root = event.currentTarget.closest("[data-marglet-markdown]");
    const target = [...(root?.querySelectorAll("[id]") ?? [])].find((element) => element.id === id);
    target?.scrollIntoView({ block: "nearest" });
  }
}

function TaskBox({ checked }: { checked: boolean }) {
  return (
    <span
      role="checkbox"
      aria-checked={checked}
      aria-disabled="true"
      className={cn(
        "mt-[0.3em] flex size-3.5 shrink-0 items-center justify-center rounded-[3px] border border-muted-foreground/60",
        checked && "border-primary bg-primary text-primary-foreground",
      )}
    >
      {checked && <Check className="size-3" strokeWidth={3} />}
    </span>
  );
}

const COMPONENTS: Components = {
  a: ({ node: _node, ...props }) => <a {...props} rel="noreferrer" onClick={onLinkClick} />,
  input: ({ node: _node, type, checked }) =>
    type === "checkbox" ? <TaskBox checked={Boolean(checked)} /> : null,
  ul: ({ node: _node, className, ...props }) => (
    <ul
      className={cn(className, className?.includes("contains-task-list") && "list-none ps-0")}
      {...props}
    />
  ),
  li: ({ node: _node, className, children, ...props }) => {
    if (!className?.includes("task-list-item")) {
      return (
        <li className={className} {...props}>
          {children}
        </li>
      );
    }
    // The box beside the task's text, which stays one block however it is marked up.
    const parts = Children.toArray(children);
    const box = parts.findIndex(isTaskBox);
    const rest = box < 0 ? parts : parts.filter((_, index) => index !== box);
    return (
      <li className={cn(className, "flex items-start gap-2 ps-0")} {...props}>
        {box >= 0 && parts[box]}
        <div className="min-w-0 flex-1">{rest}</div>
      </li>
    );
  },
};

function isTaskBox(child: ReactNode): boolean {
  return isValidElement<{ type?: string }>(child) && child.props.type === "checkbox";
}

const REMARK_PLUGINS = [remarkGfm];

// Items rendered apart come inside a list of their own; the list they belong to is drawn around them.
const unwrapList = () => (tree: Root) => {
  tree.children = tree.children.flatMap((child) =>
    child.type === "element" && (child.tagName === "ul" || child.tagName === "ol")
      ? child.children
      : [child],
  );
};
const ITEM_REHYPE_PLUGINS = [unwrapList];

/** The text rendered in one piece. */
export const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  return (
    <Markdown remarkPlugins={REMARK_PLUGINS} components={COMPONENTS} skipHtml>
      {text}
    </Markdown>
  );
});

/** Items of one tight list, drawn without a list of their own. */
const ListItems = memo(function ListItems({ text }: { text: string }) {
  return (
    <Markdown
      remarkPlugins={REMARK_PLUGINS}
      rehypePlugins={ITEM_REHYPE_PLUGINS}
      components={COMPONENTS}
      skipHtml
    >
      {text}
    </Markdown>
  );
});

// Items are rendered a few at a time: one renderer per item would cost more than it saves.
const ITEMS_PER_RENDER = 16;

function List({ part }: { part: Extract<MarkdownPart, { kind: "list" }> }) {
  const items: ReactNode[] = [];
  for (let first = 0; first < part.items.length; first += ITEMS_PER_RENDER) {
    const text = part.items.slice(first, first + ITEMS_PER_RENDER).join("\n");
    items.push(<ListItems key={first} text={text} />);
  }
  // As the whole text's list would be drawn (see COMPONENTS.ul).
  const className = part.task ? "contains-task-list" : undefined;
  return part.ordered ? (
    <ol className={className} start={part.start === 1 ? undefined : part.start}>
      {items}
    </ol>
  ) : (
    <ul className={cn(className, part.task && "list-none ps-0")}>{items}</ul>
  );
}

/**
 * A growing text is rendered part by part (`growing`): while a marglet streams in, the parts before
 * the last one keep their text and are not rendered again. A text shown whole is rendered in one go.
 */
export const MargletMarkdown = memo(function MargletMarkdown({
  text,
  growing = false,
}: {
  text: string;
  growing?: boolean;
}) {
  const parts = useMemo(
    () => (growing ? splitMarkdown(text) : [{ kind: "block" as const, text }]),
    [text, growing],
  );
  return (
    <div data-marglet-markdown="" className="prose prose-sm max-w-none">
      {parts.map((part, index) =>
        part.kind === "block" ? (
          <MarkdownBlock key={index} text={part.text} />
        ) : (
          <List key={index} part={part} />
        ),
      )}
    </div>
  );
});
