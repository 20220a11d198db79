// A File that stands for bytes left with the shell (a take read natively): an upload of it names those
// bytes in its body, so they never pass through the page. Its own content is a marker with a secret of
// this page, so no file the user picks can be taken for one.
import type { PlacedBytes } from "../bridge";

const PREFIX = `marglets-placed-bytes:${crypto.randomUUID()}:`;
const MAX_TOKEN = 128;

export function placedFile(placed: PlacedBytes, name: string, type: string): File {
  return new File([PREFIX + placed.placedBytes], name, { type });
}

/** The placed bytes a file stands for, or null when it is an ordinary file. */
export async function placedBytesOf(file: Blob): Promise<PlacedBytes | null> {
  if (file.size <= PREFIX.length || file.size > PREFIX.length + MAX_TOKEN) return null;
  const text = await file.text();
  if (!text.startsWith(PREFIX)) return null;
  return { placedBytes: text.slice(PREFIX.length) };
}
