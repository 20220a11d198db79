// Test support: the real llama-server built by scripts/sidecars, with the small model that
// scripts/test-models writes, on a free loopback port.
import { spawn, type ChildProcess } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../../..");
export const LLAMA_SERVER = path.join(ROOT, "resources/bin/linux-x86_64/llama/llama-server");
export const LLAMA_TEST_MODEL = path.join(
  process.env.MARGLETS_TEST_MODELS_DIR ?? path.join(ROOT, "build/test-models"),
  "llama-test.gguf",
);

/** Why the real server cannot run here, or null when it can. */
export function llamaServerMissing(): string | null {
  if (!fs.existsSync(LLAMA_SERVER)) return `${LLAMA_SERVER} is missing (run scripts/sidecars)`;
  if (!fs.existsSync(LLAMA_TEST_MODEL)) {
    return `${LLAMA_TEST_MODEL} is missing (run scripts/test-models)`;
  }
  return null;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as net.AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

export interface RunningLlamaServer {
  /** The OpenAI base URL, ending in /v1. */
  baseURL: string;
  stop(): Promise<void>;
}

export async function startLlamaServer(): Promise<RunningLlamaServer> {
  const port = await freePort();
  const child: ChildProcess = spawn(
    LLAMA_SERVER,
    ["-m", LLAMA_TEST_MODEL, "--host", "127.0.0.1", "--port", String(port), "-c", "512"],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  let log = "";
  child.stderr?.on("data", (chunk: Buffer) => {
    log = (log + chunk.toString()).slice(-4000);
  });
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  let running = true;
  void exited.then(() => (running = false)); // never rejects: it resolves on exit

  const stop = async () => {
    if (!running) return;
    child.kill("SIGTERM");
    const killer = setTimeout(() => child.kill("SIGKILL"), 5000);
    await exited;
    clearTimeout(killer);
  };

  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    if (!running) throw new Error(`llama-server exited before it was ready:\n${log}`);
    try {
      const response = await fetch(`http://127.0.0.1:${port}/health`);
      if (response.status === 200) return { baseURL: `http://127.0.0.1:${port}/v1`, stop };
    } catch {
      // Not listening yet.
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await stop();
  throw new Error(`llama-server was not ready within 60 s:\n${log}`);
}
