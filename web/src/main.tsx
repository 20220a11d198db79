performance.mark("marglets:first-script");
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// Imported for its side effect: window.__MARGLETS__ must exist before anything else runs.
import "./bridge";
import { App } from "./app/App";
import { installCompatibilityLayer } from "./compat";
import { initDatabase } from "./data/db";
import { telemetryService } from "./telemetry";
import { appUpdates } from "./updater";
import "./index.css";

installCompatibilityLayer();

// The data layer starts at once; nothing on screen needs it yet. Then the telemetry opt-in is read and
// the updater starts its checks (until the app shell's boot takes these steps over).
void initDatabase()
  .catch((error: unknown) => console.error("Failed to initialize database:", error))
  .then(() => telemetryService.configureFromSettings())
  .catch((error: unknown) => console.warn("[telemetry] could not read the opt-in", error))
  .then(() => appUpdates.initialize())
  .catch((error: unknown) => console.warn("[auto-update] could not read the version", error));

const container = document.getElementById("root");
if (!container) throw new Error("#root is missing from index.html");

createRoot(container).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
