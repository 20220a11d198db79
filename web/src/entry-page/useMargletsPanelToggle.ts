import { useCallback, useRef, useState } from "react";
import type { ImperativePanelHandle } from "react-resizable-panels";

/** The marglets column's shown flag; it changes only through the toggle, never by dragging. */
export function useMargletsPanelToggle() {
  const [showMarglets, setShowMarglets] = useState(true);
  const margletsPanelRef = useRef<ImperativePanelHandle | null>(null);
  const shownRef = useRef(true);

  const toggleMarglets = useCallback(() => {
    const panel = margletsPanelRef.current;
    if (shownRef.current) panel?.collapse();
    else panel?.expand();
    shownRef.current = !shownRef.current;
    setShowMarglets(shownRef.current);
  }, []);

  return { showMarglets, toggleMarglets, margletsPanelRef };
}
