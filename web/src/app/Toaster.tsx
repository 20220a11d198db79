// The page's one toast area, at the bottom right.
import { CircleCheck, CircleX } from "lucide-react";
import { Toaster as Sonner } from "sonner";

export function Toaster() {
  return (
    <Sonner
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
