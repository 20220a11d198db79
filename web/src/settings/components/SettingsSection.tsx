// The card every settings page is built from, its grid of item cards, and the dashed box shown where
// a list is empty.
import { Plus, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { Button, Card, CardContent, CardDescription, CardHeader, CardTitle, cn } from "../../ui";

export function SettingsSection({
  title,
  description,
  action,
  className,
  contentClassName,
  children,
}: {
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  className?: string;
  contentClassName?: string;
  children?: ReactNode;
}) {
  return (
    <Card className={cn("rounded-lg border", className)}>
      <CardHeader className="flex-row items-start justify-between gap-4 space-y-0">
        <div className="min-w-0 space-y-1.5">
          <CardTitle className="text-base">{title}</CardTitle>
          {description ? <CardDescription>{description}</CardDescription> : null}
        </div>
        {action ? <div className="shrink-0">{action}</div> : null}
      </CardHeader>
      <CardContent className={cn("space-y-4", contentClassName)}>{children}</CardContent>
    </Card>
  );
}

/** Cards side by side where the page is wide enough, one under the other where it is not. */
export function SettingsGrid({ children }: { children?: ReactNode }) {
  // One explicit column, so a long name inside a card cannot widen the page.
  return <div className="grid grid-cols-1 gap-4 @xl:grid-cols-2">{children}</div>;
}

export function SettingsEmptyState({
  icon: Icon,
  title,
  description,
  actionLabel,
  onAction,
}: {
  icon: LucideIcon;
  title: string;
  description: string;
  actionLabel?: string;
  onAction?: () => void;
}) {
  return (
    <div className="flex flex-col items-center gap-3 rounded-lg border border-dashed border-input p-6 text-center">
      <Icon className="size-8 text-muted-foreground" aria-hidden />
      <div className="space-y-1">
        <p className="text-sm font-medium">{title}</p>
        <p className="text-sm text-muted-foreground">{description}</p>
      </div>
      {actionLabel && onAction ? (
        <Button variant="outline" size="sm" onClick={onAction}>
          <Plus />
          {actionLabel}
        </Button>
      ) : null}
    </div>
  );
}
