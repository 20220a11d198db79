import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cn } from "./cn";
import { Progress } from "./progress";
import { SidebarProvider, SidebarTrigger, useSidebar } from "./sidebar";
import { readSidebarCookie, sidebarCookieText } from "./sidebar-state";
import { Button } from "./button";

// jsdom has no layout: the narrow-window query answers from a width the test sets.
let windowWidth = 1024;
const mediaListeners = new Set<() => void>();
function setWindowWidth(width: number) {
  windowWidth = width;
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
  for (const listener of mediaListeners) listener();
}

beforeEach(() => {
  setWindowWidth(1024);
  vi.stubGlobal("matchMedia", (query: string) => ({
    get matches() {
      return windowWidth <= 767;
    },
    media: query,
    addEventListener: (_: string, listener: () => void) => mediaListeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => mediaListeners.delete(listener),
  }));
  document.cookie = "sidebar_state=; path=/; max-age=0";
});

afterEach(() => {
  cleanup();
  mediaListeners.clear();
  vi.unstubAllGlobals();
});

describe("cn", () => {
  it.each([
    [["px-4 py-2", "px-2"], "py-2 px-2"],
    [["p-6", "pt-0"], "p-6 pt-0"],
    [
      ["text-sm", false, null, undefined, "", ["font-medium", { hidden: true, flex: false }]],
      "text-sm font-medium hidden",
    ],
    [["bg-primary hover:bg-primary/90", "bg-destructive"], "hover:bg-primary/90 bg-destructive"],
  ])("%j -> %s", (input, expected) => {
    expect(cn(...input)).toBe(expected);
  });

  it("lets a caller's inner spacing replace a component's", () => {
    render(<Button className="px-1">x</Button>);
    const classes = screen.getByRole("button").className.split(" ");
    expect(classes).toContain("px-1");
    expect(classes).not.toContain("px-4");
  });
});

describe("sidebar cookie", () => {
  it.each([
    ["sidebar_state=true", true],
    ["other=1; sidebar_state=false", false],
    ["sidebar_state=TRUE", undefined],
    ["sidebar_state=1", undefined],
    ["sidebar_state=", undefined],
    ["xsidebar_state=true", undefined],
    ["", undefined],
  ])("reads %j as %s", (cookies, expected) => {
    expect(readSidebarCookie(cookies)).toBe(expected);
  });

  it("writes the state with path and seven days", () => {
    expect(sidebarCookieText(true)).toBe("sidebar_state=true; path=/; max-age=604800");
    expect(sidebarCookieText(false)).toBe("sidebar_state=false; path=/; max-age=604800");
  });
});

function StateProbe() {
  const { open, openMobile, state, isMobile } = useSidebar();
  return (
    <output data-testid="state">{JSON.stringify({ open, openMobile, state, isMobile })}</output>
  );
}

function shownState() {
  return JSON.parse(screen.getByTestId("state").textContent ?? "{}");
}

describe("SidebarProvider", () => {
  it("starts from the remembered state over the default and remembers every change", () => {
    document.cookie = "sidebar_state=true; path=/";
    const setter = vi.spyOn(document, "cookie", "set");
    render(
      <SidebarProvider defaultOpen={false}>
        <SidebarTrigger />
        <StateProbe />
      </SidebarProvider>,
    );
    expect(shownState()).toMatchObject({ open: true, state: "expanded" });
    expect(setter).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Toggle Sidebar" }));
    expect(shownState()).toMatchObject({ open: false, state: "collapsed" });
    expect(setter).toHaveBeenLastCalledWith("sidebar_state=false; path=/; max-age=604800");
  });

  it("falls back to the default when the cookie holds junk", () => {
    document.cookie = "sidebar_state=maybe; path=/";
    render(
      <SidebarProvider defaultOpen={false}>
        <StateProbe />
      </SidebarProvider>,
    );
    expect(shownState().open).toBe(false);
  });

  it.each([
    ["Ctrl", { ctrlKey: true }],
    ["Meta", { metaKey: true }],
  ])("toggles on %s+B and suppresses the key's default", (_, modifier) => {
    render(
      <SidebarProvider defaultOpen={false}>
        <StateProbe />
      </SidebarProvider>,
    );
    const event = new KeyboardEvent("keydown", { key: "b", cancelable: true, ...modifier });
    act(() => {
      window.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    expect(shownState().open).toBe(true);
    expect(document.cookie).toContain("sidebar_state=true");
  });

  it("ignores B without a modifier and an upper-case B", () => {
    render(
      <SidebarProvider defaultOpen={false}>
        <StateProbe />
      </SidebarProvider>,
    );
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "b" }));
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "B", ctrlKey: true }));
    });
    expect(shownState().open).toBe(false);
  });

  it("leaves Ctrl+B to an editor that took it", () => {
    render(
      <SidebarProvider defaultOpen={false}>
        <StateProbe />
        <div data-testid="editor" />
      </SidebarProvider>,
    );
    const editor = screen.getByTestId("editor");
    editor.addEventListener("keydown", (event) => event.preventDefault());
    act(() => {
      editor.dispatchEvent(
        new KeyboardEvent("keydown", { key: "b", ctrlKey: true, bubbles: true, cancelable: true }),
      );
    });
    expect(shownState().open).toBe(false);
  });

  it("toggles the same open state in a narrow window", () => {
    setWindowWidth(700);
    render(
      <SidebarProvider defaultOpen={false}>
        <SidebarTrigger />
        <StateProbe />
      </SidebarProvider>,
    );
    expect(shownState().isMobile).toBe(true);
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "b", ctrlKey: true }));
    });
    expect(shownState()).toMatchObject({ open: true, state: "expanded" });
    fireEvent.click(screen.getByRole("button", { name: "Toggle Sidebar" }));
    expect(shownState()).toMatchObject({ open: false, state: "collapsed" });

    act(() => setWindowWidth(768));
    expect(shownState().isMobile).toBe(false);
  });

  it("sets the width variables and lets the caller override them", () => {
    const { container } = render(
      <SidebarProvider style={{ ["--sidebar-width" as string]: "350px" }}>x</SidebarProvider>,
    );
    const wrapper = container.firstElementChild as HTMLElement;
    expect(wrapper.style.getPropertyValue("--sidebar-width")).toBe("350px");
    expect(wrapper.style.getPropertyValue("--sidebar-width-icon")).toBe("3rem");
  });

  it("useSidebar outside a provider throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useSidebar())).toThrow(
      "useSidebar must be used within a SidebarProvider.",
    );
  });
});

describe("Progress", () => {
  it.each([
    [undefined, "translateX(-100%)"],
    [0, "translateX(-100%)"],
    [40, "translateX(-60%)"],
    [100, "translateX(-0%)"],
  ])("value %s -> %s", (value, transform) => {
    const { container } = render(<Progress value={value} />);
    const bar = container.querySelector<HTMLElement>(
      "[data-state] > div, [role=progressbar] > div",
    );
    expect(bar?.style.transform).toBe(transform);
  });
});
