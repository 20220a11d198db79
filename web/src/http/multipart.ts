// A FormData body as multipart/form-data bytes. The web view cannot read back a body built from form
// data that holds files ("Unable to read form data blob"), so uploads are encoded here.

const encoder = new TextEncoder();

// Quotes and line breaks in names are escaped as browsers do.
const escapeName = (name: string) =>
  name.replace(/"/g, "%22").replace(/\r/g, "%0D").replace(/\n/g, "%0A");

function boundary(): string {
  const random = crypto.getRandomValues(new Uint8Array(16));
  return `----MargletsFormBoundary${Array.from(random, (b) => b.toString(16).padStart(2, "0")).join("")}`;
}

export async function encodeMultipart(
  form: FormData,
): Promise<{ bytes: Uint8Array; type: string }> {
  const mark = boundary();
  const parts: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    let head = `--${mark}\r\nContent-Disposition: form-data; name="${escapeName(name)}"`;
    if (typeof value === "string") {
      parts.push(encoder.encode(`${head}\r\n\r\n`), encoder.encode(value));
    } else {
      head += `; filename="${escapeName(value.name)}"\r\nContent-Type: ${value.type || "application/octet-stream"}`;
      parts.push(encoder.encode(`${head}\r\n\r\n`), new Uint8Array(await value.arrayBuffer()));
    }
    parts.push(encoder.encode("\r\n"));
  }
  parts.push(encoder.encode(`--${mark}--\r\n`));
  const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return { bytes, type: `multipart/form-data; boundary=${mark}` };
}
