// The colour theme on the document root and on the native window.
import { useEffect } from "react";
import type { ThemeMode } from "../compat";

export const DARK_QUERY = "(prefers-color-scheme: dark)";

export function useTheme(mode: ThemeMode): void {
  useEffect(() => {
    window.electronAPI.app.setNativeTheme(mode).catch(() => {});
    const root = document.documentElement;
    if (mode !== "system") {
      root.classList.toggle("dark", mode === "dark");
      return;
    }
    const query = window.matchMedia(DARK_QUERY);
    const follow = () => root.classList.toggle("dark", query.matches);
    follow();
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [mode]);
}
