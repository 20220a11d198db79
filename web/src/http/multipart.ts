// A FormData body as multipart/form-data bytes. The web view cannot read back a body built from form
// data that holds files ("Unable to read form data blob"), so uploads are encoded here. A file that
// stands for bytes left with the shell stays a reference among the parts.
import type { PlacedBytes } from "../bridge";
import { placedBytesOf } from "./placedFile";

const encoder = new TextEncoder();

// Quotes and line breaks in names are escaped as browsers do.
const escapeName = (name: string) =>
  name.replace(/"/g, "%22").replace(/\r/g, "%0D").replace(/\n/g, "%0A");

function boundary(): string {
  const random = crypto.getRandomValues(new Uint8Array(16));
  return `----MargletsFormBoundary${Array.from(random, (b) => b.toString(16).padStart(2, "0")).join("")}`;
}

function join(parts: Uint8Array[]): Uint8Array {
  const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

/**
 * `bytes` when every part is in the page; otherwise `parts`, the body in order, where each file that
 * stands for bytes left with the shell is named by them.
 */
export async function encodeMultipart(
  form: FormData,
): Promise<
  { bytes: Uint8Array; type: string } | { parts: (Uint8Array | PlacedBytes)[]; type: string }
> {
  const mark = boundary();
  const type = `multipart/form-data; boundary=${mark}`;
  const runs: (Uint8Array[] | PlacedBytes)[] = [[]];
  const push = (part: Uint8Array) => (runs[runs.length - 1] as Uint8Array[]).push(part);
  for (const [name, value] of form.entries()) {
    let head = `--${mark}\r\nContent-Disposition: form-data; name="${escapeName(name)}"`;
    if (typeof value === "string") {
      push(encoder.encode(`${head}\r\n\r\n`));
      push(encoder.encode(value));
    } else {
      head += `; filename="${escapeName(value.name)}"\r\nContent-Type: ${value.type || "application/octet-stream"}`;
      push(encoder.encode(`${head}\r\n\r\n`));
      const placed = await placedBytesOf(value);
      if (placed) {
        runs.push(placed, []);
      } else {
        push(new Uint8Array(await value.arrayBuffer()));
      }
    }
    push(encoder.encode("\r\n"));
  }
  push(encoder.encode(`--${mark}--\r\n`));
  if (runs.length === 1) return { bytes: join(runs[0] as Uint8Array[]), type };
  return { parts: runs.map((run) => (Array.isArray(run) ? join(run) : run)), type };
}
