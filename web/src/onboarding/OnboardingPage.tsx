// The first-run page: starts, shows, cancels and retries the local setup, then asks about usage data.
// It holds no setup logic: it renders the status the setup reports. The shell leaves the route by itself
// once the app is ready and the question is answered.
import { CircleAlert, CircleCheck, LoaderCircle, Mic, Sparkles } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { modelCatalogues } from "../settings";
import { useSettingsStore } from "../settings/store";
import {
  DEFAULT_LOCAL_MODEL,
  initialSetupStatus,
  SETUP_WHISPER_MODEL,
  type LocalSetupStatus,
} from "../setup";
import { Button, Progress } from "../ui";
import { formatTotalSize } from "./format";
import { ProductMark } from "./ProductMark";
import { chooseScreen, errorView, progressView, resumeState, TEXTS } from "./screens";

function describe(error: unknown): string {
  return error instanceof Error && error.message ? error.message : TEXTS.telemetryErrorFallback;
}

function track(name: string, properties: Record<string, unknown>): Promise<unknown> {
  return window.electronAPI.telemetry.track(name, properties).catch((error: unknown) => {
    console.warn("[telemetry] failed to report", name, error);
    return false;
  });
}

/** The status the setup reports; an answer older than one already shown is dropped. */
function useSetupStatus(): LocalSetupStatus {
  const [status, setStatus] = useState<LocalSetupStatus>(() => initialSetupStatus(0));
  useEffect(() => {
    const onboarding = window.electronAPI.onboarding;
    let mounted = true;
    const show = (next: LocalSetupStatus) => {
      if (mounted) setStatus((shown) => (next.lastUpdatedAt >= shown.lastUpdatedAt ? next : shown));
    };
    onboarding.getLocalSetupStatus().then(show, (error: unknown) => {
      console.error("Failed to read the local setup status:", error);
    });
    const listener = (_: unknown, next: LocalSetupStatus) => show(next);
    onboarding.onStatus(listener);
    return () => {
      mounted = false;
      onboarding.offStatus(listener);
    };
  }, []);
  return status;
}

export function OnboardingPage() {
  const status = useSetupStatus();
  const isInitialized = useSettingsStore((state) => state.isInitialized);
  const appReady = useSettingsStore((state) => state.appReady);
  const answered = useSettingsStore((state) => state.telemetryPreferenceResolved);
  const [telemetryBusy, setTelemetryBusy] = useState(false);
  const [telemetryError, setTelemetryError] = useState("");

  // A finished setup wrote models, a provider and presets the store has not read yet.
  useEffect(() => {
    if (status.phase === "complete" && isInitialized && !appReady) {
      void useSettingsStore.getState().init(true); // never rejects: a failed load is logged there
    }
  }, [status.phase, isInitialized, appReady]);

  if (!isInitialized) return <div className="h-svh w-full bg-background" />;

  const screen = chooseScreen(status, appReady, answered);

  const start = () => {
    void track("onboarding_path_selected", { path: "local" }); // never rejects: a failure is logged
    window.electronAPI.onboarding.startLocalSetup(DEFAULT_LOCAL_MODEL).catch((error: unknown) => {
      console.error("Failed to start the local setup:", error);
    });
  };
  const retry = () => {
    window.electronAPI.onboarding.retryLocalSetup().catch((error: unknown) => {
      console.error("Failed to retry the local setup:", error);
    });
  };
  const cancel = () => {
    window.electronAPI.onboarding.cancelLocalSetup().catch((error: unknown) => {
      console.error("Failed to cancel the local setup:", error);
    });
  };
  const choose = async (enabled: boolean) => {
    setTelemetryBusy(true);
    setTelemetryError("");
    try {
      await useSettingsStore.getState().setTelemetryEnabled(enabled, "onboarding");
      await window.electronAPI.telemetry.track("onboarding_completed", {
        path: "local",
        telemetry_enabled: enabled ? 1 : 0,
      });
    } catch (error) {
      setTelemetryError(describe(error));
    } finally {
      setTelemetryBusy(false);
    }
  };

  return (
    <div
      data-onboarding-screen={screen}
      className="flex h-svh w-full overflow-y-auto bg-background text-foreground"
    >
      <div className="m-auto flex w-full max-w-[760px] flex-col items-center px-8 py-6">
        <ProductMark className="mb-5 shrink-0 [@media(max-height:540px)]:mb-3 [@media(max-height:540px)]:size-11" />
        {screen !== "telemetry" && (
          <header className="mb-6 max-w-[520px] text-center [@media(max-height:540px)]:mb-4">
            <h1 className="text-2xl font-semibold tracking-tight">{TEXTS.title}</h1>
            <p className="mt-2 text-sm text-muted-foreground">{TEXTS.body}</p>
          </header>
        )}
        <div className="w-full max-w-[440px]">
          {screen === "start" && <StartScreen status={status} onStart={start} />}
          {screen === "progress" && <ProgressScreen status={status} onCancel={cancel} />}
          {screen === "error" && <ErrorScreen status={status} onRetry={retry} />}
          {screen === "telemetry" && (
            <TelemetryScreen
              busy={telemetryBusy}
              error={telemetryError}
              // Never rejects: a failure is shown on the screen.
              onChoose={(enabled) => void choose(enabled)}
            />
          )}
        </div>
      </div>
    </div>
  );
}

function ModelRow({ icon, label, size }: { icon: ReactNode; label: string; size: string }) {
  return (
    <li className="flex items-center gap-3 px-4 py-3">
      <span className="flex size-8 shrink-0 items-center justify-center rounded-md bg-muted text-muted-foreground">
        {icon}
      </span>
      <span className="flex-1 text-sm font-medium">{label}</span>
      <span className="text-sm tabular-nums text-muted-foreground">{size}</span>
    </li>
  );
}

function StartScreen({ status, onStart }: { status: LocalSetupStatus; onStart: () => void }) {
  const { whisper, llm } = modelCatalogues();
  const speech = whisper[SETUP_WHISPER_MODEL]!;
  const ai = llm[DEFAULT_LOCAL_MODEL]!;
  const { resuming, note } = resumeState(status);
  return (
    <div className="flex flex-col gap-4">
      <ul className="divide-y divide-border rounded-lg border border-border bg-card shadow-sm">
        <ModelRow icon={<Mic />} label={TEXTS.speechRow} size={speech.size} />
        <ModelRow icon={<Sparkles />} label={TEXTS.aiRow} size={ai.size} />
      </ul>
      <p className="text-center text-xs text-muted-foreground">
        {TEXTS.note(formatTotalSize(speech.requiredBytes + ai.requiredBytes))}
      </p>
      {note && (
        <p data-resume-note="" className="text-center text-sm font-medium">
          {note}
        </p>
      )}
      <Button size="lg" className="w-full" onClick={onStart}>
        {resuming ? TEXTS.resume : TEXTS.start}
      </Button>
    </div>
  );
}

function ProgressScreen({ status, onCancel }: { status: LocalSetupStatus; onCancel: () => void }) {
  const view = progressView(status);
  return (
    <div className="flex flex-col gap-3" aria-live="polite">
      <div className="flex items-center justify-center gap-2 text-sm font-medium">
        {view.indeterminate && (
          <LoaderCircle aria-hidden="true" className="size-4 animate-spin text-muted-foreground" />
        )}
        <span data-progress-label="">{view.label}</span>
      </div>
      {status.fallbackReason && (
        <p className="text-center text-xs text-muted-foreground">{status.fallbackReason}</p>
      )}
      {view.indeterminate ? (
        <div
          role="progressbar"
          aria-label={view.label}
          className="relative h-2 w-full overflow-hidden rounded-full bg-primary/20"
        >
          <div className="h-full w-1/2 animate-pulse rounded-full bg-primary" />
        </div>
      ) : (
        <Progress value={status.progress} aria-label={view.label} />
      )}
      <div className="flex min-h-5 items-center justify-between gap-4 text-xs tabular-nums text-muted-foreground">
        <span data-progress-line="">{view.line}</span>
        {view.bytes && <span data-progress-bytes="">{view.bytes}</span>}
      </div>
      {view.canCancel && (
        <div className="flex justify-center">
          <Button variant="link" size="sm" className="text-muted-foreground" onClick={onCancel}>
            {TEXTS.cancel}
          </Button>
        </div>
      )}
    </div>
  );
}

function ErrorScreen({ status, onRetry }: { status: LocalSetupStatus; onRetry: () => void }) {
  const view = errorView(status);
  return (
    <div className="flex flex-col items-center gap-4 rounded-lg border border-border bg-card p-5 text-center shadow-sm">
      <div className="flex flex-col items-center gap-2">
        <CircleAlert aria-hidden="true" className="size-6 text-destructive" />
        <h2 className="text-base font-semibold">{view.title}</h2>
        <p className="text-sm text-muted-foreground">{view.body}</p>
        {view.detail && (
          <p
            data-error-detail=""
            className="max-h-16 w-full overflow-y-auto break-words font-mono text-xs text-muted-foreground"
          >
            {view.detail}
          </p>
        )}
      </div>
      <Button className="w-full" onClick={onRetry}>
        {TEXTS.retry}
      </Button>
    </div>
  );
}

function TelemetryScreen({
  busy,
  error,
  onChoose,
}: {
  busy: boolean;
  error: string;
  onChoose: (enabled: boolean) => void;
}) {
  return (
    <div className="flex flex-col gap-4">
      <p className="flex items-center justify-center gap-2 text-sm font-medium">
        <CircleCheck aria-hidden="true" className="size-5 text-success" />
        {TEXTS.telemetryTitle}
      </p>
      <div className="text-center">
        <h1 className="text-2xl font-semibold tracking-tight">{TEXTS.telemetryHeading}</h1>
        <p className="mt-2 text-sm text-muted-foreground">{TEXTS.telemetryBody}</p>
      </div>
      <div className="flex flex-col gap-2">
        <Button size="lg" className="w-full" disabled={busy} onClick={() => onChoose(true)}>
          {busy ? TEXTS.saving : TEXTS.accept}
        </Button>
        <Button
          size="lg"
          variant="outline"
          className="w-full"
          disabled={busy}
          onClick={() => onChoose(false)}
        >
          {TEXTS.decline}
        </Button>
      </div>
      {error && (
        <p role="alert" className="text-center text-sm text-destructive">
          {error}
        </p>
      )}
    </div>
  );
}
