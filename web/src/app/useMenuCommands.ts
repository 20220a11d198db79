// What the app menu's items do, in every route (the onboarding included).
import { useEffect, useRef, type RefObject } from "react";
import type { NavigateFunction } from "react-router";
import type { MenuCallback } from "../compat/menu";
import type { Entry } from "../data/services";
import { checkForUpdatesFromMenu } from "./useUpdateToasts";

const FOCUS_FRAMES = 60;

export interface MenuCommandDeps {
  path: string;
  navigate: NavigateFunction;
  createEntry(): Promise<Entry | undefined>;
  importAudioFiles(): Promise<void>;
  searchInputRef: RefObject<HTMLInputElement | null>;
  /** The entry list (and its search box) shows only while the sidebar is open. */
  sidebarOpen: boolean;
  openSidebar(): void;
}

/** Focuses and selects the search box once it is on screen (it appears after the entries load). */
function focusSearchSoon(ref: RefObject<HTMLInputElement | null>, frames = FOCUS_FRAMES): void {
  requestAnimationFrame(() => {
    const input = ref.current;
    if (input?.isConnected) {
      input.focus();
      input.select();
    } else if (frames > 1) {
      focusSearchSoon(ref, frames - 1);
    }
  });
}

export function useMenuCommands(deps: MenuCommandDeps): void {
  // Handlers are registered once and read the latest values (the path above all) from here.
  const latest = useRef(deps);
  latest.current = deps;

  useEffect(() => {
    const menu = window.electronAPI.menu;
    const go = (to: string) => {
      latest.current.navigate(to);
    };
    const handlers: [
      (callback: MenuCallback) => void,
      (callback: MenuCallback) => void,
      MenuCallback,
    ][] = [
      [menu.onOpenSettings, menu.offOpenSettings, () => go("/settings/general")],
      [
        menu.onCheckForUpdates,
        menu.offCheckForUpdates,
        () => {
          go("/settings/general");
          void checkForUpdatesFromMenu(); // never rejects: it shows its own failure
        },
      ],
      [
        menu.onNewEntry,
        menu.offNewEntry,
        () => {
          if (latest.current.path !== "/") go("/");
          void latest.current.createEntry(); // never rejects: the context reports it
        },
      ],
      // The import never rejects: it reports its own failures.
      [menu.onImportAudio, menu.offImportAudio, () => void latest.current.importAudioFiles()],
      [
        menu.onFocusSearch,
        menu.offFocusSearch,
        () => {
          const { path, searchInputRef, sidebarOpen, openSidebar } = latest.current;
          const input = searchInputRef.current;
          if (path === "/" && sidebarOpen && input?.isConnected) {
            input.focus();
            input.select();
            return;
          }
          openSidebar();
          if (path !== "/") go("/");
          focusSearchSoon(searchInputRef);
        },
      ],
      [menu.onNavigateInbox, menu.offNavigateInbox, () => go("/")],
      [menu.onNavigateTemplates, menu.offNavigateTemplates, () => go("/templates")],
    ];
    for (const [on, , callback] of handlers) on(callback);
    return () => {
      for (const [, off, callback] of handlers) off(callback);
    };
  }, []);
}
