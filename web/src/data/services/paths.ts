// The page's checks of entry ids and entry audio paths, mirroring the native validators.

const ENTRY_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

export function assertValidEntryId(id: string): string {
  if (typeof id !== "string" || !ENTRY_ID.test(id)) throw new Error(`Invalid entry ID: ${id}`);
  return id;
}

/**
 * "entries/<id>/<file name>" with or without "./", answered with "./". Absolute paths are refused
 * here although the native side takes them: the page only ever stores relative ones.
 */
export function normalizeEntryAudioPath(path: string, entryId?: string | null): string {
  const relative = path.startsWith("./") ? path.slice(2) : path;
  const parts = relative.split("/");
  if (parts.length !== 3 || parts[0] !== "entries") {
    throw new Error(`Invalid app audio path: ${path}`);
  }
  const [, pathEntryId = "", filename = ""] = parts;
  assertValidEntryId(pathEntryId);
  if (filename === "" || filename === "." || filename === ".." || /[/\\\0]/.test(filename)) {
    throw new Error(`Invalid audio filename: ${filename}`);
  }
  if (entryId !== undefined && entryId !== null) {
    assertValidEntryId(entryId);
    if (pathEntryId !== entryId) throw new Error(`Audio path does not belong to entry: ${entryId}`);
  }
  return `./${relative}`;
}
