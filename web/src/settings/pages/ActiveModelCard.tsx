// The model in use for a task, where its text goes, and a test that makes a cloud preset ready.
import { AlertCircle, CheckCircle2, Cpu, Globe, Loader2 } from "lucide-react";
import { useState } from "react";
import { Badge, Button, cn } from "../../ui";
import { redactSecrets } from "../services/secrets";
import { useSettingsStore } from "../store";
import type { AiPreset, AiProvider } from "../types";
import { isLocalConnection } from "./providerForm";

type TestStatus = "idle" | "testing" | "success" | "error";

const TEST_LABELS: Record<TestStatus, string> = {
  idle: "Test connection",
  testing: "Testing…",
  success: "Connected",
  error: "Failed",
};

const messageOf = (error: unknown) =>
  error instanceof Error && error.message ? error.message : "Connection failed";

export function ActiveModelCard({
  preset,
  provider,
  label,
}: {
  preset: AiPreset;
  provider: AiProvider;
  label?: string;
}) {
  const testPresetConnection = useSettingsStore((state) => state.testPresetConnection);
  const [status, setStatus] = useState<TestStatus>("idle");
  const [message, setMessage] = useState("");
  const local = isLocalConnection(provider);

  const test = async () => {
    setStatus("testing");
    setMessage("");
    let ok: boolean;
    let text: string;
    try {
      const result = await testPresetConnection(preset.id);
      ok = result.ok;
      text = result.message;
    } catch (error) {
      ok = false;
      text = messageOf(error);
    }
    setStatus(ok ? "success" : "error");
    setMessage(redactSecrets(text, useSettingsStore.getState().providers));
  };

  const StatusIcon =
    status === "testing" ? Loader2 : status === "success" ? CheckCircle2 : AlertCircle;

  return (
    <div
      data-testid="active-model-card"
      className="flex flex-wrap items-center gap-4 rounded-lg border bg-card p-4 shadow-sm"
    >
      <div
        className={cn(
          "flex size-10 shrink-0 items-center justify-center rounded-lg",
          local
            ? "bg-green-100 text-green-700 dark:bg-green-950 dark:text-green-400"
            : "bg-blue-100 text-blue-700 dark:bg-blue-950 dark:text-blue-400",
        )}
      >
        {local ? <Cpu className="size-5" aria-hidden /> : <Globe className="size-5" aria-hidden />}
      </div>
      <div className="min-w-0 flex-1 basis-48 space-y-1">
        <div className="flex flex-wrap items-center gap-2">
          {label ? <span className="text-xs text-muted-foreground">{label}</span> : null}
          <Badge variant="secondary">{local ? "Local" : "Cloud"}</Badge>
        </div>
        <p className="truncate font-medium" title={preset.name}>
          {preset.name}
        </p>
        {message ? (
          <p
            className={cn(
              "text-xs break-words",
              status === "success" ? "text-success" : "text-destructive",
            )}
          >
            {message}
          </p>
        ) : null}
        <p className="text-sm break-words text-muted-foreground">
          {local ? "No data leaves this computer" : `Text is sent to ${provider.name}`}
        </p>
      </div>
      <Button
        variant="outline"
        size="sm"
        disabled={status === "testing"}
        // Never rejects: the outcome is shown on the card.
        onClick={() => void test()}
      >
        {status === "idle" ? null : (
          <StatusIcon className={cn(status === "testing" && "animate-spin")} aria-hidden />
        )}
        {TEST_LABELS[status]}
      </Button>
    </div>
  );
}
