import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  document.documentElement.classList.remove("dark");
});

function Broken(): never {
  throw new Error("render failed");
}

const panel = () => [
  screen.getByRole("heading", { name: "Something went wrong" }),
  screen.getByText("An unexpected error occurred. Try restarting the app."),
  screen.getByRole("button", { name: "Reload" }),
];

it("a render error anywhere replaces the page with the panel and logs it", () => {
  const logged = vi.spyOn(console, "error").mockImplementation(() => {});
  render(
    <ErrorBoundary>
      <p>page text</p>
      <Broken />
    </ErrorBoundary>,
  );
  expect(panel()).toHaveLength(3);
  expect(screen.queryByText("page text")).toBeNull();
  expect(logged).toHaveBeenCalledWith(
    "Uncaught renderer error:",
    expect.any(Error),
    expect.any(String),
  );
  logged.mockRestore();
});

it("a failure found at boot shows the panel with it, and nothing of the page, in the desktop's theme", () => {
  // No database, no stored theme: a dark desktop gets a dark panel.
  vi.stubGlobal(
    "matchMedia",
    vi.fn(() => ({ matches: true, addEventListener: () => {}, removeEventListener: () => {} })),
  );
  render(
    <ErrorBoundary failure="Failed to initialize database: file is not a database">
      <p>page text</p>
    </ErrorBoundary>,
  );
  expect(panel()).toHaveLength(3);
  expect(screen.getByText("Failed to initialize database: file is not a database")).toBeTruthy();
  expect(screen.queryByText("page text")).toBeNull();
  expect(document.documentElement.classList.contains("dark")).toBe(true);
});
