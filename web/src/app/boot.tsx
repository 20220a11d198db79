// The page's start: the page log, the layer, the database, then the tree; the settings, the usage
// opt-in and the updater load beside it.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { HashRouter } from "react-router";
import { installCompatibilityLayer } from "../compat";
import { initDatabase } from "../data/db";
import { EntryProvider } from "../entries/context";
import { startEntryListRead } from "../entries/useEntryLoad";
import { installNoteSaveTriggers } from "../entry-page";
import { useSettingsStore } from "../settings/store";
import { telemetryService } from "../telemetry";
import { appUpdates } from "../updater";
import { AppShell } from "./AppShell";
import { ErrorBoundary } from "./ErrorBoundary";
import { installPageLog } from "./pageLog";
import { AppToaster } from "../ui/toasts";
import { WriteFailureToasts } from "./writeFailureToasts";

/** How long the first render waits for the list and the settings. */
const FIRST_RENDER_WAIT_MS = 300;

function describe(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

export async function boot(container: HTMLElement): Promise<void> {
  installPageLog();
  // The database opens while the layer is installed (it reads no catalogue).
  const opening = initDatabase();
  // Test builds: the run's catalogue changes, before the layer (and with it any catalogue reader) is there.
  if (__MARGLETS_TEST_HOOKS__) {
    opening.catch(() => {
      // Awaited below, where its failure is reported.
    });
    const { loadTestCatalogueOverride } = await import("../settings/testCatalogue");
    await loadTestCatalogueOverride();
  }
  installCompatibilityLayer();
  installNoteSaveTriggers();

  let databaseFailure: string | null = null;
  try {
    await opening;
  } catch (error) {
    console.error("Failed to initialize database:", error);
    databaseFailure = `Failed to initialize database: ${describe(error)}`;
  }

  // The list and the settings: the first screen waits for them, nothing else here does. Neither rejects
  // (their failures are reported where they are used).
  const listRead = databaseFailure === null ? startEntryListRead() : undefined;
  const settingsLoad = useSettingsStore.getState().init();

  // Read beside the settings; the first screen does not wait for it. Without a database the opt-in
  // cannot be read; the page still comes up, with the failure shown.
  telemetryService.configureFromSettings().catch((error: unknown) => {
    if (databaseFailure === null) console.warn("[telemetry] Failed to read the preference:", error);
  });

  // Checks now and every hour; nothing waits for it.
  appUpdates.initialize().catch((error: unknown) => console.warn("[auto-update]", error));

  // The first render waits for the list and the settings, so it builds the main screen at once rather
  // than a shell that every answer then renders again; a slow answer holds it back only briefly.
  await Promise.race([
    Promise.all([listRead, settingsLoad]),
    new Promise((resolve) => setTimeout(resolve, FIRST_RENDER_WAIT_MS)),
  ]);

  createRoot(container).render(
    <StrictMode>
      <ErrorBoundary failure={databaseFailure}>
        <HashRouter>
          <EntryProvider>
            <AppShell />
            <AppToaster />
            <WriteFailureToasts />
          </EntryProvider>
        </HashRouter>
      </ErrorBoundary>
    </StrictMode>,
  );
}
