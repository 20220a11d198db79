// What a column shows while no entry is selected.
import { Button, SidebarTrigger, useSidebar } from "../ui";

export const PLACEHOLDER_TEXT = "Select an entry to see its notes and marglets.";

export function EntryPlaceholder({ title }: { title: string }) {
  const { setOpen } = useSidebar();
  return (
    <div data-entry-placeholder={title} className="relative flex h-full min-h-0 flex-col">
      <div className="absolute top-3 left-3">
        <SidebarTrigger />
      </div>
      <div className="flex flex-1 flex-col items-center justify-center gap-2 overflow-hidden p-6 text-center">
        <h2 className="text-base font-semibold">{title}</h2>
        <p className="max-w-xs text-sm text-muted-foreground">{PLACEHOLDER_TEXT}</p>
        <Button variant="outline" size="sm" className="mt-2" onClick={() => setOpen(true)}>
          Open timeline
        </Button>
      </div>
    </div>
  );
}
