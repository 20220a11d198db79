// Lets a settings page put its buttons into the shell's header while it is mounted.
import { createContext, useContext, useMemo, useState, type ReactNode } from "react";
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

/** An outline header button with a leading icon; in a narrow window only the icon shows. */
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
  return (
    <Button variant="outline" size="sm" title={label} disabled={disabled} onClick={onClick}>
      {icon}
      <span className="sr-only @xl/settings-main:not-sr-only">{label}</span>
    </Button>
  );
}
