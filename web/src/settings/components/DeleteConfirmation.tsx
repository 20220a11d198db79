// The confirmation before a settings item is deleted. A refused deletion keeps it open and tells the
// user why in an alert box.
import { useState } from "react";
import { errorDescription } from "../../ui/toasts";
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  Button,
} from "../../ui";

export function DeleteConfirmation({
  open,
  description,
  onCancel,
  onDelete,
  failureLog,
  failureFallback,
}: {
  open: boolean;
  description: string;
  onCancel(): void;
  /** Deletes the item; a rejection is shown and the confirmation stays. */
  onDelete(): Promise<void>;
  failureLog: string;
  failureFallback: string;
}) {
  const [deleting, setDeleting] = useState(false);

  const remove = async () => {
    setDeleting(true);
    try {
      await onDelete();
    } catch (error) {
      console.error(failureLog, error);
      window.alert(errorDescription(error, failureFallback));
    } finally {
      setDeleting(false);
    }
  };

  return (
    <AlertDialog open={open} onOpenChange={(next) => !next && onCancel()}>
      <AlertDialogContent className="max-h-[calc(100svh-2rem)] w-[calc(100%-2rem)] overflow-y-auto rounded-lg">
        <AlertDialogHeader>
          <AlertDialogTitle>Are you sure?</AlertDialogTitle>
          <AlertDialogDescription>{description}</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel onClick={onCancel}>Cancel</AlertDialogCancel>
          {/* Never rejects: a failure is logged and shown, and the confirmation stays. */}
          <Button variant="destructive" disabled={deleting} onClick={() => void remove()}>
            Delete
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
