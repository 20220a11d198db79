// The colour theme on the document root and on the native window.
import { useEffect } from "react";
import type { ThemeMode } from "../compat";
import { reportError } from "../ui/reportError";

export const DARK_QUERY = "(prefers-color-scheme: dark)";

export function useTheme(mode: ThemeMode): void {
  useEffect(() => {
    window.electronAPI.app
      .setNativeTheme(mode)
      .catch((error: unknown) => reportError("Failed to set the window theme", error));
    if (mode !== "system") {
      document.documentElement.classList.toggle("dark", mode === "dark");
      return;
    }
    return followSystemTheme();
  }, [mode]);
}

/** Keeps the root's class on the desktop's light or dark choice until the returned function is called. */
export function followSystemTheme(): () => void {
  const query = window.matchMedia(DARK_QUERY);
  const follow = () => document.documentElement.classList.toggle("dark", query.matches);
  follow();
  query.addEventListener("change", follow);
  return () => query.removeEventListener("change", follow);
}
