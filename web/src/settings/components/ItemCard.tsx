// A settings list item: an icon, a title with a subtitle, edit and delete buttons shown on hover or
// focus, and a body.
import { Pencil, Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../../ui";

export function ItemCard({
  icon,
  title,
  subtitle,
  editLabel,
  deleteLabel,
  onEdit,
  onDelete,
  children,
  testId,
}: {
  icon: ReactNode;
  title: string;
  subtitle: ReactNode;
  editLabel: string;
  deleteLabel?: string;
  onEdit(): void;
  onDelete?: () => void;
  children?: ReactNode;
  testId?: string;
}) {
  return (
    <div
      data-testid={testId}
      className="group relative min-w-0 space-y-3 rounded-lg border bg-card p-4 text-card-foreground shadow-sm"
    >
      <div className="flex items-start gap-3">
        <div className="flex size-9 shrink-0 items-center justify-center rounded-md bg-muted text-muted-foreground [&_svg]:size-4">
          {icon}
        </div>
        <div className="min-w-0 flex-1">
          <p className="truncate text-sm font-medium" title={title}>
            {title}
          </p>
          <p className="text-xs break-words text-muted-foreground">{subtitle}</p>
        </div>
        <div className="absolute top-3 right-3 flex gap-1 rounded-md bg-card opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
          <Button
            variant="ghost"
            size="icon"
            className="size-8"
            aria-label={editLabel}
            title={editLabel}
            onClick={onEdit}
          >
            <Pencil />
          </Button>
          {onDelete ? (
            <Button
              variant="ghost"
              size="icon"
              className="size-8 text-destructive hover:text-destructive"
              aria-label={deleteLabel}
              title={deleteLabel}
              onClick={onDelete}
            >
              <Trash2 />
            </Button>
          ) : null}
        </div>
      </div>
      {children ? (
        <div className="space-y-1 text-xs break-all text-muted-foreground">{children}</div>
      ) : null}
    </div>
  );
}
