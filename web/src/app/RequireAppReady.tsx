// Keeps the user on the onboarding until both models are ready and the usage question is answered.
import type { ReactNode } from "react";
import { Navigate } from "react-router";
import { useSettingsStore } from "../settings/store";

export function RequireAppReady({ children }: { children: ReactNode }) {
  const isInitialized = useSettingsStore((state) => state.isInitialized);
  const appReady = useSettingsStore((state) => state.appReady);
  const answered = useSettingsStore((state) => state.telemetryPreferenceResolved);
  if (!isInitialized) return null;
  if (!appReady || !answered) return <Navigate to="/onboarding" replace />;
  return <>{children}</>;
}
