// The two ways every part of the page tells the user how something went, and the toast area.
import { CircleCheck, CircleX } from "lucide-react";
import { toast, Toaster } from "sonner";

export const ERROR_TOAST_MS = 7_000;
export const SUCCESS_TOAST_MS = 4_500;
export const DEFAULT_FALLBACK_MESSAGE = "Please try again.";

export interface ToastOptions {
  /** A toast with the id of one still on screen replaces it. */
  id?: string;
}

export interface ErrorToastOptions extends ToastOptions {
  /** Shown when the error carries no text. */
  fallbackMessage?: string;
}

/** Takes the secrets out of a text before it is shown or logged. */
export type Redaction = (text: string) => string;

// The kit knows no settings: the app passes in the redaction at start (the keys the user entered).
let redaction: Redaction = (text) => text;

export function setErrorRedaction(redact: Redaction): void {
  redaction = redact;
}

const isText = (value: unknown): value is string =>
  typeof value === "string" && value.trim() !== "";

/** The error's own text, untrimmed: an Error's message, a text, or an object's `message`. */
export function errorDescription(
  error: unknown,
  fallbackMessage = DEFAULT_FALLBACK_MESSAGE,
): string {
  if (error instanceof Error) {
    if (isText(error.message)) return error.message;
  } else if (isText(error)) {
    return error;
  } else if (error !== null && typeof error === "object") {
    const message = (error as { message?: unknown }).message;
    if (isText(message)) return message;
  }
  return fallbackMessage;
}

export function showErrorToast(title: string, error: unknown, options: ErrorToastOptions = {}) {
  const description = redaction(errorDescription(error, options.fallbackMessage));
  return toast.error(title, {
    description,
    duration: ERROR_TOAST_MS,
    ...(options.id !== undefined ? { id: options.id } : {}),
  });
}

export function showSuccessToast(title: string, description: string, options: ToastOptions = {}) {
  return toast.success(title, {
    description,
    duration: SUCCESS_TOAST_MS,
    ...(options.id !== undefined ? { id: options.id } : {}),
  });
}

/** The page's one toast area, at the bottom right (its colours and width are in the style sheet). */
export function AppToaster() {
  return (
    <Toaster
      position="bottom-right"
      visibleToasts={3}
      expand={false}
      closeButton
      icons={{
        success: <CircleCheck className="size-4 text-success" />,
        error: <CircleX className="size-4 text-destructive" />,
      }}
    />
  );
}
