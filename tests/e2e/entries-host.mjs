// The entry list, the entries context and capture probes, for tests and benchmarks in the running
// program. The bundle sets window.__ENTRIES_HOST__ (see entries-host/host.tsx).
import { bundlePageHost, installPageHost } from "./page-host.mjs";

const ENTRY = "entries-host/host.tsx";

export const bundleEntriesHost = () => bundlePageHost(ENTRY);
export const installEntriesHost = (app) => installPageHost(app, ENTRY);
