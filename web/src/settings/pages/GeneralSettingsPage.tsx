// General settings: appearance, the telemetry choice, updates and diagnostics.
import { ClipboardCopy, FolderOpen, Send } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { showErrorToast } from "../../ui/toasts";
import { reportError } from "../../ui/reportError";
import {
  Button,
  cn,
  Label,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Switch,
} from "../../ui";
import { useSettingsStore } from "../store";
import type { ThemeMode } from "../types";
import { SettingsSection } from "../components/SettingsSection";
import { FALLBACK_VERSION, updateStatusLine, type UpdateState } from "./updateStatus";

const UPDATE_CHECK_ERROR_ID = "update-check-error";

function AppearanceSection() {
  const themeMode = useSettingsStore((state) => state.themeMode);
  const setThemeMode = useSettingsStore((state) => state.setThemeMode);
  return (
    <SettingsSection
      title="Appearance"
      description="Choose how Marglets should look across the app."
    >
      <Select
        value={themeMode}
        onValueChange={(mode) => {
          setThemeMode(mode as ThemeMode).catch(() => {
            // The store has logged and shown the failure and put the old mode back.
          });
        }}
      >
        <SelectTrigger id="theme-mode-trigger" aria-label="Appearance" className="w-[180px]">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          <SelectItem value="system">System</SelectItem>
          <SelectItem value="light">Light</SelectItem>
          <SelectItem value="dark">Dark</SelectItem>
        </SelectContent>
      </Select>
      <p className="text-sm text-muted-foreground">
        Choose between light and dark mode, or follow your system setting.
      </p>
    </SettingsSection>
  );
}

/** A bordered row with a label, a line of explanation and a switch. */
export function SwitchRow({
  id,
  label,
  text,
  checked,
  onCheckedChange,
}: {
  id: string;
  label: string;
  text: string;
  checked: boolean;
  onCheckedChange(checked: boolean): void;
}) {
  return (
    <div className="flex items-center justify-between gap-4 rounded-lg border p-4">
      <div className="min-w-0 space-y-1">
        <Label htmlFor={id}>{label}</Label>
        <p className="text-sm text-muted-foreground">{text}</p>
      </div>
      <Switch id={id} checked={checked} onCheckedChange={onCheckedChange} />
    </div>
  );
}

function TelemetrySection() {
  const enabled = useSettingsStore((state) => state.telemetryEnabled);
  const setTelemetryEnabled = useSettingsStore((state) => state.setTelemetryEnabled);
  return (
    <SettingsSection
      title="Telemetry"
      description="Anonymous product telemetry, self-hosted by Marglets."
    >
      <SwitchRow
        id="telemetry-toggle"
        label="Help improve Marglets"
        text="Sends anonymous usage events only. No personal data, transcripts, prompts, or generated notes are included, and you can change this any time."
        checked={enabled}
        onCheckedChange={(checked) => {
          setTelemetryEnabled(checked, "settings").catch(() => {
            // The store has logged and shown the failure and put the old answer back.
          });
        }}
      />
    </SettingsSection>
  );
}

function UpdatesSection() {
  const [state, setState] = useState<UpdateState>({
    status: "idle",
    currentVersion: FALLBACK_VERSION,
  });
  const [later, setLater] = useState(false);
  const [installing, setInstalling] = useState(false);

  useEffect(() => {
    let mounted = true;
    const api = window.electronAPI.app;
    Promise.resolve()
      .then(() => api.getUpdateState())
      .then(
        (current) => mounted && setState(current),
        () =>
          mounted &&
          setState({
            status: "error",
            currentVersion: FALLBACK_VERSION,
            message: "Could not read update status.",
          }),
      );
    const listener = (_event: unknown, next: UpdateState) => setState(next);
    api.onUpdateStateChanged(listener);
    return () => {
      mounted = false;
      api.offUpdateStateChanged(listener);
    };
  }, []);

  // The Later mark belongs to one downloaded update.
  useEffect(() => {
    if (state.status !== "downloaded") setLater(false);
  }, [state.status]);

  const check = async () => {
    setLater(false);
    try {
      const next = await window.electronAPI.app.checkForUpdates();
      setState(next);
      if (next.status === "error") {
        showErrorToast("Update check failed", next.message, {
          id: UPDATE_CHECK_ERROR_ID,
          fallbackMessage: "Update check failed.",
        });
      }
    } catch (error) {
      setState({
        status: "error",
        currentVersion: FALLBACK_VERSION,
        message: "Update check failed.",
      });
      showErrorToast("Update check failed", error, {
        id: UPDATE_CHECK_ERROR_ID,
        fallbackMessage: "Update check failed.",
      });
    }
  };

  const install = async () => {
    setInstalling(true);
    try {
      const next = await window.electronAPI.app.installUpdate();
      setState(next);
      if (next.status !== "downloaded") setInstalling(false);
    } catch (error) {
      // The section says so below the button.
      reportError("Failed to install the update", error);
      setInstalling(false);
      setState((current) => ({
        status: "error",
        currentVersion: current.currentVersion,
        message: "Could not restart and install the update.",
      }));
    }
  };

  const checkLabel =
    state.status === "checking"
      ? "Checking..."
      : state.status === "downloading"
        ? "Downloading..."
        : "Check for updates";

  return (
    <SettingsSection
      title="Updates"
      description={
        <>
          Current version <span className="font-mono">v{state.currentVersion}</span>
        </>
      }
    >
      <p className="text-sm text-muted-foreground" data-testid="update-status">
        {updateStatusLine(state, later)}
      </p>
      <div className="flex flex-wrap gap-2">
        {state.status === "downloaded" ? (
          <>
            {/* Never rejects: a failure is shown in the section. */}
            <Button disabled={installing} onClick={() => void install()}>
              {installing ? "Restarting..." : "Restart & install"}
            </Button>
            {later ? null : (
              <Button variant="outline" onClick={() => setLater(true)}>
                Later
              </Button>
            )}
          </>
        ) : (
          <Button
            variant="outline"
            disabled={state.status === "checking" || state.status === "downloading"}
            // Never rejects: a failure is shown in a toast.
            onClick={() => void check()}
          >
            {checkLabel}
          </Button>
        )}
      </div>
    </SettingsSection>
  );
}

type DiagnosticsAction = "logs" | "copy" | "feedback";

function DiagnosticsSection() {
  const [running, setRunning] = useState<DiagnosticsAction | null>(null);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);

  const run = async (action: DiagnosticsAction, call: () => Promise<unknown>, success: string) => {
    setRunning(action);
    setResult(null);
    try {
      await call();
      setResult({ ok: true, text: success });
    } catch (error) {
      console.error("Diagnostics action failed:", error);
      setResult({ ok: false, text: "Diagnostics action failed." });
    } finally {
      setRunning(null);
    }
  };

  const button = (
    action: DiagnosticsAction,
    icon: ReactNode,
    label: string,
    call: () => Promise<unknown>,
    success: string,
  ) => (
    <Button
      variant="outline"
      disabled={running !== null}
      // Never rejects: a failure is shown in the section.
      onClick={() => void run(action, call, success)}
    >
      {icon}
      {running === action ? (action === "copy" ? "Copying..." : "Opening...") : label}
    </Button>
  );

  return (
    <SettingsSection
      title="Diagnostics"
      description="Locate local logs or include app diagnostics in a feedback email."
    >
      <div className="flex flex-wrap gap-2">
        {button(
          "logs",
          <FolderOpen />,
          "Show logs in file manager",
          () => window.electronAPI.app.showLogsInFinder(),
          "Logs folder opened.",
        )}
        {button(
          "copy",
          <ClipboardCopy />,
          "Copy diagnostics",
          () => window.electronAPI.app.copyDiagnostics(),
          "Diagnostics copied.",
        )}
        {button(
          "feedback",
          <Send />,
          "Send feedback",
          () => window.electronAPI.app.sendBugReport(),
          "Feedback email opened.",
        )}
      </div>
      {result ? (
        <p role="status" className={cn("text-sm", result.ok ? "text-success" : "text-destructive")}>
          {result.text}
        </p>
      ) : null}
    </SettingsSection>
  );
}

export function GeneralSettingsPage() {
  return (
    <>
      <AppearanceSection />
      <TelemetrySection />
      <UpdatesSection />
      <DiagnosticsSection />
    </>
  );
}
