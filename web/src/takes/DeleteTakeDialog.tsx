import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  buttonVariants,
} from "../ui";

export interface DeleteTakeDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  takeNumber: number;
  onConfirm(): void;
}

export function deleteTakeTitle(takeNumber: number): string {
  return `Delete ${takeNumber > 0 ? `Take ${takeNumber}` : "this take"}?`;
}

export function DeleteTakeDialog({
  open,
  onOpenChange,
  takeNumber,
  onConfirm,
}: DeleteTakeDialogProps) {
  return (
    <AlertDialog open={open} onOpenChange={onOpenChange}>
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>{deleteTakeTitle(takeNumber)}</AlertDialogTitle>
          <AlertDialogDescription>
            This will permanently remove the audio file and its transcription segments.
          </AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel>Cancel</AlertDialogCancel>
          <AlertDialogAction
            className={buttonVariants({ variant: "destructive" })}
            onClick={onConfirm}
          >
            Delete take
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
