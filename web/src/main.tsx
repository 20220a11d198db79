performance.mark("marglets:first-script");
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// Imported for its side effect: window.__MARGLETS__ must exist before anything else runs.
import "./bridge";
import { App } from "./app/App";
import { installCompatibilityLayer } from "./compat";
import { initDatabase } from "./data/db";
import "./index.css";

installCompatibilityLayer();

// The data layer starts at once; nothing on screen needs it yet.
initDatabase().catch((error: unknown) => console.error("Failed to initialize database:", error));

const container = document.getElementById("root");
if (!container) throw new Error("#root is missing from index.html");

createRoot(container).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
