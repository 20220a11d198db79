// The entry beside its marglets, in two resizable columns.
import { GripVertical } from "lucide-react";
import type { ReactNode, RefObject } from "react";
import {
  Panel,
  PanelGroup,
  PanelResizeHandle,
  type ImperativePanelHandle,
} from "react-resizable-panels";
import { ENTRY_SPLIT_ID } from "./useMargletsPanelToggle";

export interface EntrySplitLayoutProps {
  editorPanel: ReactNode;
  margletsPanel: ReactNode;
  margletsPanelRef: RefObject<ImperativePanelHandle | null>;
}

export function EntrySplitLayout({
  editorPanel,
  margletsPanel,
  margletsPanelRef,
}: EntrySplitLayoutProps) {
  return (
    <PanelGroup
      id={ENTRY_SPLIT_ID}
      direction="horizontal"
      className="h-full min-h-0 w-full flex-1"
      data-entry-page=""
    >
      <Panel
        id="entry-editor"
        order={1}
        defaultSize={50}
        minSize={30}
        className="flex h-full min-w-0 flex-col overflow-hidden"
      >
        {editorPanel}
      </Panel>
      <PanelResizeHandle className="relative flex w-px shrink-0 items-center justify-center bg-border outline-none after:absolute after:inset-y-0 after:left-1/2 after:w-2 after:-translate-x-1/2 focus-visible:ring-1 focus-visible:ring-ring">
        <div className="z-10 flex h-5 w-3 items-center justify-center rounded-sm border bg-border">
          <GripVertical className="size-2.5" aria-hidden="true" />
        </div>
      </PanelResizeHandle>
      <Panel
        id="entry-marglets"
        order={2}
        ref={margletsPanelRef}
        defaultSize={50}
        minSize={30}
        collapsible
        collapsedSize={0}
        className="flex h-full min-w-0 flex-col overflow-hidden"
      >
        {margletsPanel}
      </Panel>
    </PanelGroup>
  );
}
