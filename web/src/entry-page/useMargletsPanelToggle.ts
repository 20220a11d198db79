import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { getPanelGroupElement, type ImperativePanelHandle } from "react-resizable-panels";
import { useSidebar } from "../ui";

export const ENTRY_SPLIT_ID = "entry-split";
/** Neither the note nor the marglets is shown in a column narrower than this. */
export const MIN_READING_WIDTH = 240;

/** Whether the split has room for two reading columns; true until it has been laid out. */
function useSplitHasRoom(): boolean {
  const [roomy, setRoomy] = useState(true);
  useLayoutEffect(() => {
    const group = getPanelGroupElement(ENTRY_SPLIT_ID);
    if (!group) return;
    const measure = () => {
      const width = group.getBoundingClientRect().width;
      // A split that is not laid out (hidden, or no layout at all) keeps what it had.
      if (width > 0) setRoomy(width >= 2 * MIN_READING_WIDTH + 1);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(group);
    return () => observer.disconnect();
  }, []);
  return roomy;
}

/**
 * The marglets column's shown flag; it changes only through the toggle, never by dragging. Where the
 * split has no room for two reading columns the column folds away; asking for it then closes the entry
 * list to make the room.
 */
export function useMargletsPanelToggle() {
  const [wanted, setWanted] = useState(true);
  const roomy = useSplitHasRoom();
  const { setOpen: setListOpen } = useSidebar();
  const margletsPanelRef = useRef<ImperativePanelHandle | null>(null);
  const showMarglets = wanted && roomy;

  // The column starts shown; it is folded or brought back only on a change.
  const applied = useRef(true);
  useLayoutEffect(() => {
    const panel = margletsPanelRef.current;
    if (!panel || applied.current === showMarglets) return;
    applied.current = showMarglets;
    if (showMarglets) panel.expand();
    else panel.collapse();
  }, [showMarglets]);

  const shownRef = useRef({ showMarglets, roomy });
  shownRef.current = { showMarglets, roomy };
  const toggleMarglets = useCallback(() => {
    const { showMarglets: shown, roomy: hasRoom } = shownRef.current;
    setWanted(!shown);
    if (!shown && !hasRoom) setListOpen(false);
  }, [setListOpen]);

  return { showMarglets, toggleMarglets, margletsPanelRef };
}
