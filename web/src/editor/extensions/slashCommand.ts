import { shift, size } from "@floating-ui/dom";
import { Extension } from "@tiptap/core";
import { PluginKey } from "@tiptap/pm/state";
import { ReactRenderer } from "@tiptap/react";
import Suggestion, { type SuggestionOptions, type SuggestionProps } from "@tiptap/suggestion";
import {
  SlashCommandList,
  type SlashCommandListHandle,
  type SlashCommandListProps,
} from "../SlashCommandList";
import { filterSlashItems, type SlashCommandItem } from "../slashItems";

export const slashCommandKey = new PluginKey("slashCommand");

type ItemProps = SuggestionProps<SlashCommandItem, SlashCommandItem>;

/** Room the menu leaves between itself and the window's edges. */
const WINDOW_MARGIN = 8;

function renderMenu(): ReturnType<NonNullable<SuggestionOptions<SlashCommandItem>["render"]>> {
  let renderer: ReactRenderer<SlashCommandListHandle, SlashCommandListProps> | null = null;
  let unmount: (() => void) | null = null;

  const listProps = (props: ItemProps): SlashCommandListProps => ({
    items: props.items,
    command: (item) => props.command(item),
  });

  return {
    onStart(props: ItemProps) {
      renderer = new ReactRenderer(SlashCommandList, {
        props: listProps(props),
        editor: props.editor,
      });
      const element = renderer.element;
      element.classList.add("slash-command-menu");
      element.style.zIndex = "60";
      // Appended to the body and kept under the caret by floating-ui while the query changes.
      unmount = props.mount(element);
    },
    onUpdate(props: ItemProps) {
      renderer?.updateProps(listProps(props));
    },
    onKeyDown({ event }) {
      if (event.key === "Escape") return true; // the suggestion closes and stays closed for this "/"
      return renderer?.ref?.onKeyDown(event) ?? false;
    },
    onExit() {
      unmount?.();
      unmount = null;
      renderer?.destroy();
      renderer = null;
    },
  };
}

/** "/" at the start of a text run opens the block-command menu. */
export const SlashCommand = Extension.create({
  name: "slashCommand",

  addProseMirrorPlugins() {
    return [
      Suggestion<SlashCommandItem, SlashCommandItem>({
        editor: this.editor,
        pluginKey: slashCommandKey,
        char: "/",
        startOfLine: true,
        allowSpaces: false,
        placement: "bottom-start",
        // Kept inside the window: on the side with more room (the flip), no taller than that room.
        floatingUi: {
          middleware: [
            shift({ padding: WINDOW_MARGIN }),
            size({
              padding: WINDOW_MARGIN,
              apply({ availableHeight, elements }) {
                elements.floating.style.setProperty(
                  "--slash-menu-available-height",
                  `${Math.max(0, Math.floor(availableHeight))}px`,
                );
              },
            }),
          ],
        },
        items: ({ query }) => filterSlashItems(query),
        command: ({ editor, range, props }) => props.command({ editor, range }),
        render: renderMenu,
      }),
    ];
  },
});
