// The page's one way to report a failure: logged, and shown as an error toast when the user acted.
// A stand-in until the log-file version lands; callers keep this signature.
import { showErrorToast } from "../app/toasts";

export function reportError(context: string, error: unknown, options?: { toast?: string }): void {
  console.error(`${context}:`, error);
  if (options?.toast !== undefined) showErrorToast(options.toast, error);
}
