import type { ReactNode } from "react";
import { cn } from "../ui";
import "./floating.css";

/** An empty state's small picture: the art floats over an elliptical shadow. */
export function FloatingArt({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div aria-hidden="true" className={cn("flex flex-col items-center gap-1.5", className)}>
      <div className="floating-art__shape">{children}</div>
      <div className="floating-art__shadow h-1.5 w-10 rounded-[50%] bg-foreground/15" />
    </div>
  );
}
