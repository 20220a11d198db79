// The page's toasts: every part of the front end reports success and failure through these two.
import { toast, Toaster } from "sonner";

export interface ToastOptions {
  /** A toast shown with the id of one still on screen replaces it. */
  id?: string;
}

export interface ErrorToastOptions extends ToastOptions {
  /** Shown when the error carries no text; "Please try again." by default. */
  fallbackMessage?: string;
}

const ERROR_DURATION_MS = 7_000;
const SUCCESS_DURATION_MS = 4_500;

/** The error's own text (untrimmed) when it has one that is not blank. */
export function errorDescription(error: unknown, fallback = "Please try again."): string {
  if (error instanceof Error && error.message.trim() !== "") return error.message;
  if (typeof error === "string" && error.trim() !== "") return error;
  if (error !== null && typeof error === "object" && !(error instanceof Error)) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message.trim() !== "") return message;
  }
  return fallback;
}

export function showErrorToast(title: string, error: unknown, options: ErrorToastOptions = {}) {
  toast.error(title, {
    id: options.id,
    description: errorDescription(error, options.fallbackMessage),
    duration: ERROR_DURATION_MS,
  });
}

export function showSuccessToast(title: string, description: string, options: ToastOptions = {}) {
  toast.success(title, { id: options.id, description, duration: SUCCESS_DURATION_MS });
}

/** The one toast area of the page, at the bottom right. */
export function AppToaster() {
  return (
    <Toaster
      position="bottom-right"
      visibleToasts={3}
      closeButton
      toastOptions={{
        style: {
          background: "var(--card)",
          color: "var(--card-foreground)",
          borderColor: "var(--input)",
        },
      }}
    />
  );
}
