// Lets a settings page put its buttons into the shell's header while it is mounted.
import {
  createContext,
  useContext,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
  type RefObject,
} from "react";
import { Button } from "../../ui";

export interface SettingsHeaderValue {
  headerActions: ReactNode;
  setHeaderActions(actions: ReactNode): void;
}

const SettingsHeaderContext = createContext<SettingsHeaderValue | null>(null);

export function SettingsHeaderProvider({ children }: { children: ReactNode }) {
  const [headerActions, setHeaderActions] = useState<ReactNode>(null);
  const value = useMemo(() => ({ headerActions, setHeaderActions }), [headerActions]);
  return <SettingsHeaderContext.Provider value={value}>{children}</SettingsHeaderContext.Provider>;
}

export function useSettingsHeader(): SettingsHeaderValue {
  const value = useContext(SettingsHeaderContext);
  if (!value) throw new Error("useSettingsHeader must be used within SettingsHeaderProvider");
  return value;
}

// Whether the header's buttons show their words; false when the header is too narrow for them.
const HeaderWordsContext = createContext(true);
export const HeaderWordsProvider = HeaderWordsContext.Provider;

/** The width a header row needs with everything in it at its natural width. */
function neededWidth(header: HTMLElement): number {
  const style = getComputedStyle(header);
  const padding = (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
  const gap = parseFloat(style.columnGap) || 0;
  const parts = [...header.children] as HTMLElement[];
  const content = parts.reduce((sum, part) => sum + part.scrollWidth, 0);
  return padding + content + gap * Math.max(0, parts.length - 1);
}

/**
 * Whether the header has room for the title and for the buttons with their words. The room they need
 * is measured while the words show (again whenever the buttons change) and kept while they are folded.
 */
export function useHeaderWordsFit(
  header: RefObject<HTMLElement | null>,
  actions: ReactNode,
): boolean {
  const [fit, setFit] = useState(true);
  const fitRef = useRef(fit);
  fitRef.current = fit;
  const needed = useRef(0);

  useLayoutEffect(() => {
    needed.current = 0;
    setFit(true);
  }, [actions]);

  useLayoutEffect(() => {
    const element = header.current;
    if (!element) return;
    const check = () => {
      if (fitRef.current) needed.current = neededWidth(element);
      const next = element.clientWidth >= needed.current;
      if (next !== fitRef.current) setFit(next);
    };
    check();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(check);
    observer.observe(element);
    return () => observer.disconnect();
  }, [header, fit, actions]);

  return fit;
}

/** An outline header button with a leading icon; where its words do not fit only the icon shows. */
export function HeaderActionButton({
  icon,
  label,
  onClick,
  disabled,
}: {
  icon: ReactNode;
  label: string;
  onClick(): void;
  disabled?: boolean;
}) {
  const words = useContext(HeaderWordsContext);
  return (
    <Button variant="outline" size="sm" title={label} disabled={disabled} onClick={onClick}>
      {icon}
      <span className={words ? undefined : "sr-only"}>{label}</span>
    </Button>
  );
}
