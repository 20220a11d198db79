import { useLayoutEffect, useRef } from "react";
import { cn, Textarea } from "../ui";

/** A one-line text that wraps and grows instead of hiding what does not fit. */
export function GrowingLine({
  value,
  onChange,
  className,
  ...props
}: {
  value: string;
  onChange(value: string): void;
  placeholder: string;
  "aria-label": string;
  disabled: boolean;
  className: string;
}) {
  const ref = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const field = ref.current;
    if (!field) return;
    field.style.height = "auto";
    field.style.height = `${field.scrollHeight + field.offsetHeight - field.clientHeight}px`;
  }, [value]);
  return (
    <Textarea
      ref={ref}
      rows={1}
      value={value}
      onChange={(event) => onChange(event.target.value.replace(/\r?\n/g, " "))}
      onKeyDown={(event) => {
        if (event.key === "Enter") event.preventDefault();
      }}
      className={cn("min-h-9 resize-none overflow-hidden", className)}
      {...props}
    />
  );
}
