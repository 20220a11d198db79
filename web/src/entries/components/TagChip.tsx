import { X } from "lucide-react";
import type { KeyboardEvent, MouseEvent } from "react";
import { cn } from "../../ui";
import { getTagColors } from "../tags";

export interface TagChipProps {
  name: string;
  size?: "sm" | "md";
  active?: boolean;
  onClick?: () => void;
  onRemove?: () => void;
  className?: string;
}

/** A tag as a coloured pill; with `onClick` it is a button, with `onRemove` it ends in a cross. */
export function TagChip({
  name,
  size = "sm",
  active = false,
  onClick,
  onRemove,
  className,
}: TagChipProps) {
  const colors = getTagColors(name);
  const onKeyDown = onClick
    ? (event: KeyboardEvent<HTMLSpanElement>) => {
        if (event.target !== event.currentTarget) return;
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onClick();
        }
      }
    : undefined;
  const remove = (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    onRemove?.();
  };
  return (
    <span
      data-slot="tag-chip"
      role={onClick ? "button" : undefined}
      tabIndex={onClick ? 0 : undefined}
      onClick={onClick}
      onKeyDown={onKeyDown}
      title={name}
      className={cn(
        "inline-flex max-w-[160px] min-w-0 shrink-0 items-center gap-1 rounded-full border leading-none whitespace-nowrap outline-none focus-visible:ring-1 focus-visible:ring-ring",
        size === "sm" ? "h-5 px-1.5 text-xs" : "h-6 px-2.5 text-sm",
        onClick && "cursor-pointer",
        className,
      )}
      style={{
        backgroundColor: active ? colors.bgActive : colors.bg,
        borderColor: active ? colors.borderActive : colors.border,
        color: colors.text,
      }}
    >
      <span className="truncate">{name}</span>
      {onRemove && (
        <button
          type="button"
          aria-label={`Remove tag ${name}`}
          onClick={remove}
          onKeyDown={(event) => event.stopPropagation()}
          className="-mr-0.5 inline-flex size-3.5 shrink-0 items-center justify-center rounded-full opacity-70 outline-none hover:opacity-100 focus-visible:ring-1 focus-visible:ring-ring"
        >
          <X className="size-3" aria-hidden="true" />
        </button>
      )}
    </span>
  );
}
