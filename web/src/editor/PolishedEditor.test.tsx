import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getActivePolishedEditor, PolishedEditor } from "./index";

const NOTE = "<p>First <strong>bold</strong> line</p><p>Second line</p>";

// The web view has no overflow-anchor: the view then keeps the scroll itself, by reading layout.
let anchorProperty: { owner: object; descriptor: PropertyDescriptor } | null = null;
beforeEach(() => {
  let owner: object | null = Object.getPrototypeOf(document.createElement("div").style) as object;
  while (owner && !Object.prototype.hasOwnProperty.call(owner, "overflowAnchor"))
    owner = Object.getPrototypeOf(owner) as object | null;
  if (!owner) return;
  anchorProperty = { owner, descriptor: Object.getOwnPropertyDescriptor(owner, "overflowAnchor")! };
  Reflect.deleteProperty(owner, "overflowAnchor");
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  if (anchorProperty)
    Object.defineProperty(anchorProperty.owner, "overflowAnchor", anchorProperty.descriptor);
  anchorProperty = null;
});

// The view reads the surface's box to keep the scroll around an update; on the page, each read lays
// the page out.
function countSurfaceReads() {
  const reads = { count: 0 };
  const read = HTMLElement.prototype.getBoundingClientRect;
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
    this: HTMLElement,
  ) {
    if (this.isConnected && this.classList.contains("ProseMirror")) reads.count += 1;
    return read.call(this);
  });
  return reads;
}

describe("opening a note", () => {
  it("goes in without reading the page's layout; later updates keep the scroll again", () => {
    const reads = countSurfaceReads();
    const { container } = render(<PolishedEditor content={NOTE} />);
    const surface = container.querySelector<HTMLElement>(".ProseMirror")!;
    expect(surface.innerHTML).toBe(NOTE);
    expect(reads.count).toBe(0);
    expect(Object.prototype.hasOwnProperty.call(surface.style, "overflowAnchor")).toBe(false);

    const editor = getActivePolishedEditor()!;
    act(() => {
      editor.commands.insertContentAt(editor.state.doc.content.size - 1, " more");
    });
    expect(reads.count).toBeGreaterThan(0);
    expect(surface.textContent).toBe("First bold lineSecond line more");
  });

  it("an empty note releases the hold as well", () => {
    const { container } = render(<PolishedEditor content="" />);
    const surface = container.querySelector<HTMLElement>(".ProseMirror")!;
    expect(Object.prototype.hasOwnProperty.call(surface.style, "overflowAnchor")).toBe(false);
  });
});
