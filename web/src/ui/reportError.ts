// The one way a component reports a failure: the log always (console.error, which the app sends on
// to the program's log file), and an error toast with the given title when the user should see it.
import { showErrorToast } from "./toasts";

export interface ReportErrorOptions {
  /** The title of an error toast that shows the error's text. */
  toast?: string;
}

/** `context` starts the log line, as in "Failed to save the provider:". */
export function reportError(
  context: string,
  error: unknown,
  options: ReportErrorOptions = {},
): void {
  console.error(context, error);
  if (options.toast !== undefined) showErrorToast(options.toast, error);
}
