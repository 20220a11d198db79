// Why a settings dialog's last save failed, shown inside the dialog that stays open.
import { AlertCircle } from "lucide-react";

export function SaveFailure({ title, reason }: { title: string; reason: string | null }) {
  if (reason === null) return null;
  return (
    <div
      role="alert"
      className="flex items-start gap-2 rounded-md border border-destructive/40 bg-destructive/10 p-3 text-sm break-words text-destructive"
    >
      <AlertCircle className="mt-0.5 size-4 shrink-0" aria-hidden />
      <div className="min-w-0">
        <p className="font-medium">{title}</p>
        <p>{reason}</p>
      </div>
    </div>
  );
}
