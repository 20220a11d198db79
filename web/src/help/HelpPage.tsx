import { LayoutTemplate, LifeBuoy, MessageSquare, Settings, type LucideIcon } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { showErrorToast, showSuccessToast } from "../ui/toasts";
import { Button, Card, CardContent, CardDescription, CardHeader, CardTitle } from "../ui";

function HelpCard({
  icon: Icon,
  title,
  description,
  children,
}: {
  icon: LucideIcon;
  title: string;
  description: string;
  children: ReactNode;
}) {
  return (
    <Card>
      <CardHeader>
        <CardTitle className="flex items-center gap-2 text-base">
          <Icon className="size-4 text-muted-foreground" aria-hidden />
          {title}
        </CardTitle>
        <CardDescription>{description}</CardDescription>
      </CardHeader>
      <CardContent>{children}</CardContent>
    </Card>
  );
}

/** The page on "/help": ways to the settings, the templates and a feedback mail. */
export function HelpPage() {
  const navigate = useNavigate();
  const [sending, setSending] = useState(false);

  const sendFeedback = async () => {
    setSending(true);
    try {
      await window.electronAPI.app.sendBugReport();
      showSuccessToast(
        "Feedback email opened",
        "Your mail app is ready with diagnostics attached.",
      );
    } catch (error) {
      showErrorToast("Could not open feedback email", error);
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="flex h-full min-h-0 flex-col overflow-y-auto">
      <header className="flex h-14 shrink-0 items-center gap-3 border-b px-4">
        <div className="min-w-0">
          <h1 className="text-sm font-semibold leading-tight">Help</h1>
          <p className="truncate text-xs text-muted-foreground">
            Quick ways to get unstuck in Marglets.
          </p>
        </div>
      </header>
      <div className="mx-auto flex w-full max-w-[56rem] flex-col gap-4 p-6">
        <HelpCard
          icon={Settings}
          title="Settings and diagnostics"
          description="Open app settings to review AI setup, audio models, updates, and diagnostics tools."
        >
          <Button
            onClick={() => {
              navigate("/settings/general");
            }}
          >
            Open settings
          </Button>
        </HelpCard>
        <HelpCard
          icon={LayoutTemplate}
          title="Templates and note workflows"
          description="Browse templates when you want a faster starting point for new structured notes."
        >
          <Button
            variant="outline"
            onClick={() => {
              navigate("/templates");
            }}
          >
            Open templates
          </Button>
        </HelpCard>
        <HelpCard
          icon={LifeBuoy}
          title="Contact support"
          description="Start a feedback email with diagnostics prefilled so issues are easier to investigate."
        >
          {/* Never rejects: sendFeedback shows its own failure. */}
          <Button variant="outline" disabled={sending} onClick={() => void sendFeedback()}>
            <MessageSquare aria-hidden />
            {sending ? "Opening..." : "Send feedback"}
          </Button>
        </HelpCard>
      </div>
    </div>
  );
}
