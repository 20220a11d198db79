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

export interface EmptyTrashDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  count: number;
  emptying: boolean;
  onConfirm(): void;
}

export function emptyTrashText(count: number): string {
  return `This will permanently remove ${count} ${count === 1 ? "entry" : "entries"} from this device, including all transcript segments and audio files. This action cannot be undone.`;
}

/** Asks before deleting the trash for good; held open while the deletion runs. */
export function EmptyTrashDialog({
  open,
  onOpenChange,
  count,
  emptying,
  onConfirm,
}: EmptyTrashDialogProps) {
  return (
    <AlertDialog open={open} onOpenChange={(next) => !emptying && onOpenChange(next)}>
      <AlertDialogContent onEscapeKeyDown={(event) => emptying && event.preventDefault()}>
        <AlertDialogHeader>
          <AlertDialogTitle>Empty trash?</AlertDialogTitle>
          <AlertDialogDescription>{emptyTrashText(count)}</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel disabled={emptying}>Cancel</AlertDialogCancel>
          <Button variant="destructive" disabled={emptying} onClick={onConfirm}>
            Delete
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
