// The note editor and a gallery of the UI kit, for tests and benchmarks in the running program.
// The bundle sets window.__EDITOR_HOST__ (see editor-host/host.tsx).
import { bundlePageHost, installPageHost } from "./page-host.mjs";

const ENTRY = "editor-host/host.tsx";

export const bundleEditorHost = () => bundlePageHost(ENTRY);
export const installEditorHost = (app) => installPageHost(app, ENTRY);
