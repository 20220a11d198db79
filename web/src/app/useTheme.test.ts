import { cleanup, renderHook } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { ElectronAPI, ThemeMode } from "../compat";
import { useTheme } from "./useTheme";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

it('"system" follows the dark query live; "light" stops following it', () => {
  const setNativeTheme = vi.fn(async () => {});
  window.electronAPI = { app: { setNativeTheme } } as unknown as ElectronAPI;
  const listeners = new Set<() => void>();
  const query = {
    matches: false,
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal(
    "matchMedia",
    vi.fn(() => query),
  );
  const dark = () => document.documentElement.classList.contains("dark");
  const systemTurns = (matches: boolean) => {
    query.matches = matches;
    for (const listener of [...listeners]) listener();
  };

  const { rerender } = renderHook(({ mode }: { mode: ThemeMode }) => useTheme(mode), {
    initialProps: { mode: "system" },
  });
  expect(setNativeTheme).toHaveBeenLastCalledWith("system");
  expect(dark()).toBe(false);
  systemTurns(true);
  expect(dark()).toBe(true);

  rerender({ mode: "light" });
  expect(setNativeTheme).toHaveBeenLastCalledWith("light");
  expect(dark()).toBe(false);
  expect(listeners.size).toBe(0);
  systemTurns(true);
  expect(dark()).toBe(false);

  rerender({ mode: "dark" });
  expect(dark()).toBe(true);
});
