import {
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../ui";

export interface MicrophonePermissionDialogProps {
  open: boolean;
  onOpenSettings(): void;
  onRetry(): void;
  onDismiss(): void;
}

export function MicrophonePermissionDialog({
  open,
  onOpenSettings,
  onRetry,
  onDismiss,
}: MicrophonePermissionDialogProps) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onDismiss()}>
      <DialogContent className="max-w-md">
        <DialogHeader>
          <DialogTitle>Microphone access required</DialogTitle>
          <DialogDescription>
            Marglets needs microphone access to record notes. Open system settings, allow Marglets
            under Privacy &amp; Security → Microphone, then retry.
          </DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" onClick={onDismiss}>
            Cancel
          </Button>
          <Button variant="outline" onClick={onOpenSettings}>
            Open system settings
          </Button>
          <Button onClick={onRetry}>Retry</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
