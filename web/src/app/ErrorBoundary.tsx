// The last line of defence: a render error anywhere replaces the window with a panel and a way back.
import { Component, useEffect, type ErrorInfo, type ReactNode } from "react";
import { Button } from "../ui";
import { followSystemTheme } from "./useTheme";

interface Props {
  children?: ReactNode;
  /** A failure found before rendering (the database at boot): the panel shows at once, with it. */
  failure?: string | null;
}

interface State {
  hasError: boolean;
}

export function ErrorPanel({ detail }: { detail?: string | null }) {
  return (
    <div className="flex h-svh w-full items-center justify-center bg-background p-6 text-foreground">
      <div role="alert" className="flex max-w-md flex-col items-center gap-3 text-center">
        <h1 className="text-lg font-semibold">Something went wrong</h1>
        <p className="text-sm text-muted-foreground">
          An unexpected error occurred. Try restarting the app.
        </p>
        <Button onClick={() => window.location.reload()}>Reload</Button>
        {detail ? (
          <p className="mt-2 break-words font-mono text-xs text-muted-foreground">{detail}</p>
        ) : null}
      </div>
    </div>
  );
}

/** A failure at boot leaves no stored theme to read, so the panel follows the desktop's. */
function BootFailurePanel({ detail }: { detail: string }) {
  useEffect(followSystemTheme, []);
  return <ErrorPanel detail={detail} />;
}

export class ErrorBoundary extends Component<Props, State> {
  override state: State = { hasError: false };

  static getDerivedStateFromError(): State {
    return { hasError: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Uncaught renderer error:", error, info.componentStack);
  }

  override render() {
    if (this.props.failure) return <BootFailurePanel detail={this.props.failure} />;
    if (this.state.hasError) return <ErrorPanel />;
    return this.props.children;
  }
}
