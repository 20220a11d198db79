import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SidebarProvider } from "../../ui";
import type { EntryListItem } from "../listItem";
import { AppSidebar, isRailItemActive, type AppSidebarProps } from "./AppSidebar";
import { emptyTrashText } from "./EmptyTrashDialog";
import { TagChip } from "./TagChip";

beforeEach(() => {
  // Open by default: a remembered state from an earlier test would win.
  document.cookie = "sidebar_state=; path=/; max-age=0";
  // A wide window: jsdom has no media queries of its own.
  vi.stubGlobal("matchMedia", (media: string) => ({
    matches: false,
    media,
    addEventListener() {},
    removeEventListener() {},
  }));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("TagChip", () => {
  it("acts as a button on click, Enter and Space; its cross removes without clicking the chip", () => {
    const onClick = vi.fn();
    const onRemove = vi.fn();
    render(<TagChip name="Work" onClick={onClick} onRemove={onRemove} />);
    const chip = screen.getByRole("button", { name: /^Work/ });
    expect(chip.getAttribute("tabindex")).toBe("0");
    expect(chip.getAttribute("title")).toBe("Work");
    fireEvent.click(chip);
    fireEvent.keyDown(chip, { key: "Enter" });
    fireEvent.keyDown(chip, { key: " " });
    fireEvent.keyDown(chip, { key: "a" });
    expect(onClick).toHaveBeenCalledTimes(3);
    const remove = screen.getByRole("button", { name: "Remove tag Work" });
    fireEvent.click(remove);
    fireEvent.keyDown(remove, { key: "Enter" });
    expect(onRemove).toHaveBeenCalledTimes(1);
    expect(onClick).toHaveBeenCalledTimes(3);
  });

  it("without onClick it is plain text", () => {
    render(<TagChip name="<b>bold</b>" />);
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.getByText("<b>bold</b>").tagName).toBe("SPAN");
  });
});

describe("rail highlight", () => {
  const inbox = { route: "/", exact: true };
  const templates = { route: "/templates", exact: true };
  const settings = { route: "/settings", exact: false };
  const help = { route: "/help", exact: false };
  it.each([
    [inbox, "/", true],
    [inbox, "/templates", false],
    [templates, "/templates", true],
    [templates, "/templates/new", false],
    [templates, "/templates/4a7c", false],
    [settings, "/settings/general", true],
    [settings, "/settings", true],
    [help, "/help", true],
    [help, "/", false],
  ])("%j on %s: %s", (item, path, active) => {
    expect(isRailItemActive(item, path)).toBe(active);
  });
});

describe("empty trash text", () => {
  it.each([
    [1, "1 entry"],
    [2, "2 entries"],
  ])("%i", (count, words) => {
    expect(emptyTrashText(count)).toBe(
      `This will permanently remove ${words} from this device, including all transcript segments and audio files. This action cannot be undone.`,
    );
  });
});

const item = (id: string, fields: Partial<EntryListItem> = {}): EntryListItem => ({
  id,
  title: `Title ${id}`,
  createdAt: new Date(),
  isFavorite: false,
  tags: [],
  icon: "file-audio",
  status: "done",
  ...fields,
});

function renderSidebar(props: Partial<AppSidebarProps> = {}) {
  const all = {
    items: [],
    selectedId: null,
    onSelectEntry: vi.fn((_id: string) => {}),
    onToggleFavorite: vi.fn((_id: string) => {}),
    onEmptyTrash: vi.fn(async () => 0),
    onCreateEntry: vi.fn(),
    onImportAudio: vi.fn(),
    isLoading: false,
    currentPath: "/",
    navigate: vi.fn(),
    onSearchQueryChange: vi.fn(),
    searchSnippets: null,
    ...props,
  } satisfies AppSidebarProps;
  const view = render(
    <SidebarProvider defaultOpen>
      <AppSidebar {...all} />
    </SidebarProvider>,
  );
  return { ...view, props: all };
}

describe("entry list", () => {
  it("rows are labelled, pressed when selected, and the star does not select", () => {
    const { props } = renderSidebar({
      items: [item("a", { isFavorite: true }), item("b")],
      selectedId: "a",
    });
    const a = screen.getByRole("button", { name: "Open entry Title a" });
    expect(a.getAttribute("aria-pressed")).toBe("true");
    expect(
      screen.getByRole("button", { name: "Open entry Title b" }).getAttribute("aria-pressed"),
    ).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "Remove Title a from favorites" }));
    fireEvent.click(screen.getByRole("button", { name: "Add Title b to favorites" }));
    expect(vi.mocked(props.onToggleFavorite).mock.calls).toEqual([["a"], ["b"]]);
    expect(props.onSelectEntry).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Open entry Title b" }));
    expect(props.onSelectEntry).toHaveBeenCalledWith("b");
  });

  it("shows titles, tags and snippets as text, never as markup", () => {
    renderSidebar({
      items: [item("x", { title: '<img src=x onerror="alert(1)">' })],
      searchSnippets: { x: "<b>not bold</b>" },
    });
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByText('<img src=x onerror="alert(1)">')).toBeTruthy();
  });

  it("shows progress, failure and the empty texts", async () => {
    const { rerender, props } = renderSidebar({
      items: [
        item("p", { status: "processing", progress: 41.6 }),
        item("q", { status: "processing" }),
        item("e", { status: "error" }),
      ],
    });
    // A row's status shows under its button, in the row.
    const row = (title: string) =>
      screen.getByRole("button", { name: `Open entry ${title}` }).closest("li")!;
    const p = row("Title p");
    expect(within(p).getByText("Transcribing...")).toBeTruthy();
    expect(within(p).getByText("42%")).toBeTruthy();
    expect(within(row("Title q")).getByText("0%")).toBeTruthy();
    expect(within(row("Title e")).getByText("Transcription failed")).toBeTruthy();

    rerender(
      <SidebarProvider defaultOpen>
        <AppSidebar {...props} items={[]} />
      </SidebarProvider>,
    );
    expect(screen.getByText("No entries available")).toBeTruthy();
    await act(async () => {
      fireEvent.change(screen.getByPlaceholderText("Search..."), { target: { value: "zzz" } });
    });
    expect(screen.getByText("No entries found")).toBeTruthy();
    expect(props.onSearchQueryChange).toHaveBeenLastCalledWith("zzz");
  });

  it("a panel shown again starts from the search text its snippets answer", () => {
    renderSidebar({
      items: [item("m", { title: "Groceries" }), item("n")],
      searchText: "milk",
      searchSnippets: { m: "buy milk" },
    });
    expect(screen.getByPlaceholderText<HTMLInputElement>("Search...").value).toBe("milk");
    expect(screen.getByText("buy milk")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Open entry Title n" })).toBeNull();
  });

  it("the tag button is disabled when no live entry has a tag", () => {
    renderSidebar({ items: [item("a"), item("t", { tags: ["old"], status: "deleted" })] });
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Filter by tags" }).disabled).toBe(
      true,
    );
  });

  it("a spinner replaces the panel while loading; no panel off the inbox", () => {
    const { rerender, props } = renderSidebar({ isLoading: true, items: [item("a")] });
    expect(screen.queryByPlaceholderText("Search...")).toBeNull();
    expect(document.querySelector(".marglet-generation-spinner")).toBeTruthy();
    rerender(
      <SidebarProvider defaultOpen>
        <AppSidebar {...props} isLoading={false} currentPath="/templates" />
      </SidebarProvider>,
    );
    expect(document.querySelector('[data-slot="entry-list-panel"]')).toBeNull();
    expect(screen.getByRole("button", { name: "Templates" }).getAttribute("data-active")).toBe(
      "true",
    );
    expect(screen.getByRole("button", { name: "Inbox" }).getAttribute("data-active")).toBe("false");
  });
});

describe("trash", () => {
  async function openTrash() {
    const filterMenu = screen
      .getAllByRole("button", { name: "Inbox" })
      .find((button) => button.getAttribute("aria-haspopup") === "menu")!;
    fireEvent.keyDown(filterMenu, { key: "Enter" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Trash" }));
    return screen.findByRole("button", { name: /^Empty trash/ });
  }

  it("is disabled and reads 'Empty trash' with nothing deleted", async () => {
    renderSidebar({ items: [item("a")] });
    const button = (await openTrash()) as HTMLButtonElement;
    expect(button.textContent).toBe("Empty trash");
    expect(button.disabled).toBe(true);
    expect(screen.getByText("Trash is empty")).toBeTruthy();
  });

  it("holds the dialog open with both buttons disabled while the trash is emptied", async () => {
    let finish!: () => void;
    const onEmptyTrash = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    renderSidebar({
      items: [item("a", { status: "deleted" }), item("b"), item("c", { status: "deleted" })],
      onEmptyTrash,
    });
    const button = await openTrash();
    expect(button.textContent).toBe("Empty trash (2)");
    fireEvent.click(button);
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText(emptyTrashText(2))).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    expect(onEmptyTrash).toHaveBeenCalledTimes(1);
    const cancel = within(dialog).getByRole<HTMLButtonElement>("button", { name: "Cancel" });
    expect(cancel.disabled).toBe(true);
    expect(within(dialog).getByRole<HTMLButtonElement>("button", { name: "Delete" }).disabled).toBe(
      true,
    );
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    await act(async () => finish());
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});

describe("sidebar width", () => {
  const widthOf = () =>
    (document.querySelector('[data-slot="sidebar"]') as HTMLElement).style.width;
  const animated = () =>
    (document.querySelector('[data-slot="sidebar"]') as HTMLElement).className.includes(
      "duration-200",
    );

  it("is wide only on the inbox while open, and animates only changes made on the inbox", () => {
    const { rerender, props } = renderSidebar({ currentPath: "/templates" });
    expect(widthOf()).toBe("calc(var(--sidebar-width-icon) + 1px)");
    const at = (currentPath: string) =>
      rerender(
        <SidebarProvider defaultOpen>
          <AppSidebar {...props} currentPath={currentPath} />
        </SidebarProvider>,
      );
    at("/");
    expect(widthOf()).toBe("var(--sidebar-width)");
    // Coming back to the inbox widens at once.
    expect(animated()).toBe(false);
    at("/");
    expect(animated()).toBe(true);
    act(() => {
      fireEvent.keyDown(window, { key: "b", ctrlKey: true });
    });
    expect(widthOf()).toBe("calc(var(--sidebar-width-icon) + 1px)");
    expect(animated()).toBe(true);
  });
});

describe("long lists", () => {
  // jsdom lays nothing out: the scroller is given a height and a scroll position by hand.
  function scrollTo(scroller: HTMLElement, top: number, height = 600) {
    Object.defineProperty(scroller, "clientHeight", { value: height, configurable: true });
    Object.defineProperty(scroller, "scrollTop", { value: top, configurable: true });
    act(() => {
      fireEvent.scroll(scroller);
    });
  }
  const rows = () => Array.from(document.querySelectorAll<HTMLLIElement>("li[aria-posinset]"));
  const positions = () => rows().map((row) => Number(row.getAttribute("aria-posinset")));

  it("hold only the rows near the view, each placed in the whole list, wherever it scrolls", () => {
    const items = Array.from({ length: 20_000 }, (_, i) => item(`n${i}`));
    renderSidebar({ items });
    expect(positions()[0]).toBe(1);
    expect(rows().length).toBeLessThan(60);
    expect(rows()[0]!.getAttribute("aria-setsize")).toBe("20000");
    const list = rows()[0]!.parentElement!;
    const scroller = list.parentElement!;

    scrollTo(scroller, 600_000);
    const middle = positions();
    expect(middle.length).toBeLessThan(60);
    expect(middle[0]).toBeGreaterThan(9_000);
    // Consecutive rows, and the space above them stands in for the rows before.
    expect(middle).toEqual(middle.map((_, i) => middle[0]! + i));
    expect(parseFloat(list.style.paddingTop)).toBeGreaterThan(500_000);
    // The row at the top of the view: 60 px rows, 2 px apart.
    expect(middle).toContain(Math.floor(600_000 / 62) + 1);

    scrollTo(scroller, 20_000 * 62 - 600);
    expect(positions().at(-1)).toBe(20_000);
    expect(list.style.paddingBottom).toBe("8px");
  });

  it("a new result updates the rows of the same list", async () => {
    const items = Array.from({ length: 1_000 }, (_, i) => item(`n${i}`));
    const { rerender, props } = renderSidebar({ items });
    const list = rows()[0]!.parentElement!;
    await act(async () => {
      fireEvent.change(screen.getByPlaceholderText("Search..."), { target: { value: "zebra" } });
    });
    expect(rows()).toEqual([]);
    expect(screen.getByText("No entries found")).toBeTruthy();
    rerender(
      <SidebarProvider defaultOpen>
        <AppSidebar {...props} searchSnippets={{ n7: "a zebra", n900: "zebras" }} />
      </SidebarProvider>,
    );
    expect(rows().map((row) => row.textContent)).toEqual([
      expect.stringContaining("a zebra"),
      expect.stringContaining("zebras"),
    ]);
    expect(rows()[1]!.getAttribute("aria-setsize")).toBe("2");
    expect(rows()[0]!.parentElement).toBe(list);
  });
});
