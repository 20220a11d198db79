// The titles a new entry starts with; free of the data layer so interface code can use them alone.

export const DEFAULT_ENTRY_TITLE = "New Entry";
const DEFAULT_ENTRY_TITLES = ["New Entry", "Neuer Eintrag"];

export function isDefaultEntryTitle(title: string | null | undefined): boolean {
  return DEFAULT_ENTRY_TITLES.includes((title ?? "").trim());
}
