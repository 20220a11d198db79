// The marglets panel of one entry mounted alone in the running program, over the page's own layer and
// database, for bench/ai/marglet.mjs. Sets window.__PANEL_HOST__.
import { createRoot } from "react-dom/client";
import { MargletsPanel } from "../../web/src/marglets/MargletsPanel";
import { useSettingsStore } from "../../web/src/settings/store";

async function mount(entryId: string, transcript: string) {
  // The presets the picker offers come from the settings store.
  await useSettingsStore.getState().init();
  document.getElementById("root")!.style.display = "none";
  const host = document.createElement("div");
  host.id = "panel-host";
  host.style.cssText = "position:fixed;inset:0";
  document.body.appendChild(host);
  createRoot(host).render(
    <MargletsPanel entryId={entryId} transcript={transcript} />,
  );
}

declare global {
  interface Window {
    __PANEL_HOST__?: { mount: typeof mount };
  }
}

window.__PANEL_HOST__ = { mount };
