// The sidebar's open state is the one thing the page keeps in the web view's own storage.
export const SIDEBAR_COOKIE_NAME = "sidebar_state";
export const SIDEBAR_COOKIE_MAX_AGE = 60 * 60 * 24 * 7;
export const SIDEBAR_KEYBOARD_SHORTCUT = "b";

/** The remembered open state, or undefined when the cookie is missing or holds anything but "true"/"false". */
export function readSidebarCookie(cookies: string = document.cookie): boolean | undefined {
  for (const part of cookies.split(";")) {
    const eq = part.indexOf("=");
    if (eq < 0 || part.slice(0, eq).trim() !== SIDEBAR_COOKIE_NAME) continue;
    const value = part.slice(eq + 1).trim();
    if (value === "true") return true;
    if (value === "false") return false;
    return undefined;
  }
  return undefined;
}

export function sidebarCookieText(open: boolean): string {
  return `${SIDEBAR_COOKIE_NAME}=${open}; path=/; max-age=${SIDEBAR_COOKIE_MAX_AGE}`;
}

export function writeSidebarCookie(open: boolean): void {
  document.cookie = sidebarCookieText(open);
}

/** Ctrl+B or Meta+B with a lower-case "b". */
export function isSidebarShortcut(event: KeyboardEvent): boolean {
  return event.key === SIDEBAR_KEYBOARD_SHORTCUT && (event.metaKey || event.ctrlKey);
}
