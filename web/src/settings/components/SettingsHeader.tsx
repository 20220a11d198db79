// Lets a settings page put its buttons into the shell's header while it is mounted.
import { createContext, useContext, useMemo, useState, type ReactNode } from "react";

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
