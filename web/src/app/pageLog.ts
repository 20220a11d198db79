// What fails in the page reaches the program's log file, so a user's log shows it: console.error,
// uncaught errors and unhandled rejections go to the log plugin as well, without the secrets the
// user entered. The toasts take the same redaction.
import { invoke } from "../bridge";
import { redactSecrets } from "../settings";
import { useSettingsStore } from "../settings/store";
import { setErrorRedaction } from "../ui/toasts";

export const LOG_COMMAND = "plugin:log|log";

/** The texts of the keys and tokens the user entered, and of anything that looks like one, masked. */
export function redactPageSecrets(text: string): string {
  const { providers, audioProviders } = useSettingsStore.getState();
  return redactSecrets(text, [...providers, ...audioProviders]);
}

function describeValue(value: unknown): string {
  if (value instanceof Error) {
    const head = `${value.name}: ${value.message}`;
    return value.stack ? `${head}\n${value.stack}` : head;
  }
  if (typeof value === "string") return value;
  if (typeof value === "object" && value !== null) {
    try {
      return JSON.stringify(value);
    } catch {
      // A cyclic or otherwise unprintable object: its kind still says what it was.
      return Object.prototype.toString.call(value);
    }
  }
  return String(value);
}

/** The values of one console call as one line of text. */
export function describeLogValues(values: readonly unknown[]): string {
  return values.map(describeValue).join(" ");
}

let sending = false;

function sendToLog(text: string): void {
  // A console.error made while a line is handed over (by the bridge, say) is not sent in turn.
  if (sending) return;
  sending = true;
  try {
    invoke(LOG_COMMAND, { level: "error", message: redactPageSecrets(text) }).catch(() => {
      // The line is lost, as a line the log file cannot take is; saying so would loop back here.
    });
  } finally {
    sending = false;
  }
}

let installed = false;

/** Once, first thing at start: the redaction for toasts and log lines, and the three routes to the log. */
export function installPageLog(target: Window = window): void {
  if (installed) return;
  installed = true;
  setErrorRedaction(redactPageSecrets);

  const consoleError = console.error.bind(console);
  console.error = (...values: unknown[]) => {
    consoleError(...values);
    sendToLog(describeLogValues(values));
  };

  target.addEventListener("error", (event: ErrorEvent) => {
    const where = event.filename ? ` (${event.filename}:${event.lineno}:${event.colno})` : "";
    const stack = event.error instanceof Error ? event.error.stack : undefined;
    const detail = stack ? `\n${stack}` : "";
    sendToLog(`Uncaught error: ${event.message}${where}${detail}`);
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    sendToLog(`Unhandled rejection: ${describeValue(event.reason)}`);
  });
}
