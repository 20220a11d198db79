// The page's start: the page log, the layer, the database, the settings (loading from then on), the
// usage opt-in, the updater, then the tree.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { HashRouter } from "react-router";
import { installCompatibilityLayer } from "../compat";
import { initDatabase } from "../data/db";
import { EntryProvider } from "../entries/context";
import { installNoteSaveTriggers } from "../entry-page";
import { useSettingsStore } from "../settings/store";
import { telemetryService } from "../telemetry";
import { appUpdates } from "../updater";
import { AppShell } from "./AppShell";
import { ErrorBoundary } from "./ErrorBoundary";
import { installPageLog } from "./pageLog";
import { AppToaster } from "../ui/toasts";
import { WriteFailureToasts } from "./writeFailureToasts";

function describe(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

export async function boot(container: HTMLElement): Promise<void> {
  installPageLog();
  // Test builds: the run's catalogue changes, before the layer (and with it any catalogue reader) is there.
  if (__MARGLETS_TEST_HOOKS__) {
    const { loadTestCatalogueOverride } = await import("../settings/testCatalogue");
    await loadTestCatalogueOverride();
  }
  installCompatibilityLayer();
  installNoteSaveTriggers();

  let databaseFailure: string | null = null;
  try {
    await initDatabase();
  } catch (error) {
    console.error("Failed to initialize database:", error);
    databaseFailure = `Failed to initialize database: ${describe(error)}`;
  }

  // The settings load while the rest starts: the first screen waits for them, nothing else here does.
  void useSettingsStore.getState().init();

  // Without a database the opt-in cannot be read; the page still comes up, with the failure shown.
  try {
    await telemetryService.configureFromSettings();
  } catch (error) {
    if (databaseFailure === null) console.warn("[telemetry] Failed to read the preference:", error);
  }

  // Checks now and every hour; nothing waits for it.
  appUpdates.initialize().catch((error: unknown) => console.warn("[auto-update]", error));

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
