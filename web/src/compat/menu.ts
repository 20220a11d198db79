import { listenNativeEvent, unlistenNativeEvent, type LayerCallback } from "../bridge/events";

export type MenuCallback = LayerCallback<null>;

function pair(event: string) {
  return [
    (callback: MenuCallback): void => listenNativeEvent(event, callback),
    (callback: MenuCallback): void => unlistenNativeEvent(event, callback),
  ] as const;
}

export function createMenuApi() {
  const [onOpenSettings, offOpenSettings] = pair("menu:open-settings");
  const [onCheckForUpdates, offCheckForUpdates] = pair("menu:check-for-updates");
  const [onNewEntry, offNewEntry] = pair("menu:new-entry");
  const [onImportAudio, offImportAudio] = pair("menu:import-audio");
  const [onFocusSearch, offFocusSearch] = pair("menu:focus-search");
  const [onNavigateInbox, offNavigateInbox] = pair("menu:navigate-inbox");
  const [onNavigateTemplates, offNavigateTemplates] = pair("menu:navigate-templates");
  return {
    onOpenSettings,
    offOpenSettings,
    onCheckForUpdates,
    offCheckForUpdates,
    onNewEntry,
    offNewEntry,
    onImportAudio,
    offImportAudio,
    onFocusSearch,
    offFocusSearch,
    onNavigateInbox,
    offNavigateInbox,
    onNavigateTemplates,
    offNavigateTemplates,
  };
}

export type MenuApi = ReturnType<typeof createMenuApi>;
