import type { ComponentProps } from "react";
import { cn } from "./cn";

/** Four dots; the dim one walks clockwise (see the stylesheet). */
export function GenerationSpinner({ className, ...props }: ComponentProps<"span">) {
  return (
    <span aria-hidden="true" className={cn("marglet-generation-spinner", className)} {...props}>
      <span className="marglet-generation-spinner__dot" />
      <span className="marglet-generation-spinner__dot" />
      <span className="marglet-generation-spinner__dot" />
      <span className="marglet-generation-spinner__dot" />
    </span>
  );
}
