// Silenced first: imports run before this module's body, and nothing may log before this.
import "./app/silenceConsole";
// window.__MARGLETS__ must exist before anything else runs.
import "./bridge";
import { boot } from "./app/boot";
import { reportError } from "./ui/reportError";
import "./index.css";

performance.mark("marglets:first-script");

const container = document.getElementById("root");
if (!container) throw new Error("#root is missing from index.html");
boot(container).catch((error: unknown) => reportError("Failed to start the page", error));
