// A local HTTPS server standing in for the model hub: the generated test models under catalogue file
// names, byte ranges as the hub answers them, and switches a test turns to slow a file down or take it
// away. A throw-away certificate authority is made per process with the openssl command.
//
// env() gives what a launch needs so that the program's downloads and the page's catalogues point here:
// the authority (MARGLETS_TEST_CA_FILE), the allowed host (MARGLETS_TEST_DOWNLOAD_HOSTS) and the catalogue
// override (MARGLETS_TEST_CATALOGUE: address, size text, required bytes, and no memory minimum).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { repoRoot } from "./harness.mjs";

export const SETUP_SPEECH_MODEL = "ggml-medium.bin";
export const SETUP_LOCAL_MODEL = "gemma-4-E4B-it-Q4_K_M.gguf";
export const FALLBACK_LOCAL_MODEL = "gemma-4-E2B-it-Q8_0.gguf";

const testModelsDir =
  process.env.MARGLETS_TEST_MODELS_DIR || path.join(repoRoot, "build", "test-models");

// Served file name -> the generated model behind it, and the catalogue it belongs to.
const DEFAULT_FILES = {
  [SETUP_SPEECH_MODEL]: { source: "ggml-test-scripted.bin", kind: "whisper" },
  [SETUP_LOCAL_MODEL]: { source: "llama-test.gguf", kind: "llm" },
  [FALLBACK_LOCAL_MODEL]: { source: "llama-test.gguf", kind: "llm" },
};

let authority;
// Made once per test process; the folder goes when the process exits.
function certificateAuthority() {
  if (authority) return authority;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "marglets-e2e-ca-"));
  process.once("exit", () => fs.rmSync(dir, { recursive: true, force: true }));
  const file = (name) => path.join(dir, name);
  const openssl = (...args) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl("req", "-x509", ...ec, "-keyout", file("ca.key"), "-out", file("ca.pem"), "-days", "2",
    "-subj", "/CN=Marglets test authority",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign");
  openssl("req", ...ec, "-keyout", file("server.key"), "-out", file("server.csr"), "-subj", "/CN=127.0.0.1");
  fs.writeFileSync(
    file("server.ext"),
    "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n",
  );
  openssl("x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
    "-CAcreateserial", "-out", file("server.pem"), "-days", "2", "-extfile", file("server.ext"));
  authority = {
    caFile: file("ca.pem"),
    key: fs.readFileSync(file("server.key")),
    cert: fs.readFileSync(file("server.pem")),
  };
  return authority;
}

/** The size text the catalogues would show for a file of this many bytes. */
export function sizeText(bytes) {
  if (bytes >= 2 ** 30) return `${(bytes / 2 ** 30).toFixed(2)} GB`;
  return `${Math.ceil(bytes / 2 ** 20)} MB`;
}

const PIECE = 64 * 1024;

/**
 * Starts the server. Every request is recorded in `requests` ({ file, range, status }).
 *   throttle(file, bytesPerSecond | null): paces the body of later requests for that file.
 *   fail(file, status | null): answers that status (with an empty body) instead of the file.
 *   waitForRequest(predicate, ms): resolves with the first recorded request that matches.
 */
export async function startModelServer({ files = DEFAULT_FILES } = {}) {
  const { caFile, key, cert } = certificateAuthority();
  const served = new Map();
  for (const [name, { source, kind }] of Object.entries(files)) {
    const file = path.join(testModelsDir, source);
    if (!fs.existsSync(file)) throw new Error(`${file} is missing: run scripts/test-models`);
    served.set(name, { file, kind, size: fs.statSync(file).size, rate: null, status: null });
  }
  const requests = [];
  const open = new Set();

  const server = https.createServer({ key, cert }, async (req, res) => {
    const name = decodeURIComponent(new URL(req.url, "https://127.0.0.1").pathname.slice(1));
    const entry = served.get(name);
    const range = req.headers.range ?? null;
    const record = { file: name, range, status: 0 };
    requests.push(record);
    const answer = (status, headers = {}) => {
      record.status = status;
      res.writeHead(status, headers);
    };
    if (!entry) return answer(404) || res.end();
    if (entry.status) return answer(entry.status) || res.end();

    let start = 0;
    const match = range && /^bytes=(\d+)-$/.exec(range);
    if (range && !match) return answer(400) || res.end();
    if (match) {
      start = Number(match[1]);
      if (start >= entry.size) {
        answer(416, { "Content-Range": `bytes */${entry.size}` });
        return res.end();
      }
    }
    const headers = {
      "Content-Type": "application/octet-stream",
      "Content-Length": String(entry.size - start),
      "Accept-Ranges": "bytes",
    };
    if (match) headers["Content-Range"] = `bytes ${start}-${entry.size - 1}/${entry.size}`;
    answer(match ? 206 : 200, headers);

    let closed = false;
    res.on("close", () => (closed = true));
    const fd = fs.openSync(entry.file, "r");
    try {
      const buffer = Buffer.alloc(PIECE);
      for (let at = start; at < entry.size && !closed; ) {
        const count = fs.readSync(fd, buffer, 0, Math.min(PIECE, entry.size - at), at);
        at += count;
        if (!res.write(Buffer.from(buffer.subarray(0, count)))) {
          await new Promise((resolve) => {
            const done = () => {
              res.off("drain", done);
              res.off("close", done);
              resolve();
            };
            res.on("drain", done);
            res.on("close", done);
          });
        }
        if (entry.rate) await sleep(Math.ceil((count / entry.rate) * 1000));
      }
    } finally {
      fs.closeSync(fd);
    }
    if (!closed) res.end();
  });
  server.on("connection", (socket) => {
    open.add(socket);
    socket.on("close", () => open.delete(socket));
  });
  // A client that goes away mid-body is expected (a cancel, a closed program).
  server.on("clientError", (_error, socket) => socket.destroy());
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const origin = `https://127.0.0.1:${server.address().port}`;

  const entryOf = (name) => {
    const entry = served.get(name);
    if (!entry) throw new Error(`the model server does not serve ${name}`);
    return entry;
  };

  const catalogue = () => {
    const out = { whisper: {}, llm: {} };
    for (const [name, entry] of served) {
      out[entry.kind][name] = {
        url: `${origin}/${name}`,
        size: sizeText(entry.size),
        requiredBytes: entry.size,
        ...(entry.kind === "llm" ? { minRamGB: 0 } : {}),
      };
    }
    return out;
  };

  return {
    origin,
    caFile,
    requests,
    sizeOf: (name) => entryOf(name).size,
    sourceOf: (name) => entryOf(name).file,
    catalogue,
    env: () => ({
      MARGLETS_TEST_CA_FILE: caFile,
      MARGLETS_TEST_DOWNLOAD_HOSTS: "127.0.0.1",
      MARGLETS_TEST_CATALOGUE: JSON.stringify(catalogue()),
    }),
    throttle(name, bytesPerSecond) {
      entryOf(name).rate = bytesPerSecond || null;
    },
    fail(name, status) {
      entryOf(name).status = status || null;
    },
    async waitForRequest(predicate, ms = 30_000) {
      const deadline = Date.now() + ms;
      for (;;) {
        const found = requests.find(predicate);
        if (found) return found;
        if (Date.now() > deadline) {
          throw new Error(`no such request within ${ms} ms; seen: ${JSON.stringify(requests)}`);
        }
        await sleep(50);
      }
    },
    async close() {
      for (const socket of open) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
