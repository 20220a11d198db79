// Test support: the page's data modules as a fresh page load sees them (nothing cached yet).
import { vi } from "vitest";

export async function loadPage() {
  vi.resetModules();
  const db = await import("../db");
  const migrate = await import("../migrate");
  const services = await import("../services");
  const systemTemplates = await import("../systemTemplates");
  return { ...db, ...migrate, ...services, ...systemTemplates };
}

export type Page = Awaited<ReturnType<typeof loadPage>>;
