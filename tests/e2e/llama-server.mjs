// The real llama-server with the generated test model, run by a test as an OpenAI-compatible server
// of its own (not the program's local runtime).
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { freePort, repoRoot } from "./harness.mjs";
import { testModelsDir } from "./ready.mjs";

const llamaServer = path.join(
  repoRoot,
  "resources",
  "bin",
  "linux-x86_64",
  "llama",
  "llama-server",
);
const model = path.join(testModelsDir, "llama-test.gguf");

function healthy(port) {
  return new Promise((resolve) => {
    const req = http.get({ host: "127.0.0.1", port, path: "/health", timeout: 2_000 }, (res) => {
      res.resume();
      resolve(res.statusCode === 200);
    });
    req.on("timeout", () => req.destroy());
    req.on("error", () => resolve(false));
  });
}

/** Starts a copy of the shipped llama-server with the generated test model on a free port. */
export async function startLlamaServer() {
  for (const file of [llamaServer, model]) {
    if (!fs.existsSync(file)) {
      throw new Error(`${file} is missing: run scripts/sidecars and scripts/test-models`);
    }
  }
  // Every start of the program reaps servers running from the shipped path (its stray-server
  // clean-up), so the test runs a copy of its own.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "marglets-e2e-llama-"));
  const binary = path.join(dir, "llama-server");
  fs.copyFileSync(llamaServer, binary);
  fs.chmodSync(binary, 0o755);
  const port = await freePort();
  const child = spawn(
    binary,
    ["-m", model, "--host", "127.0.0.1", "--port", String(port), "-c", "512"],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  let output = "";
  child.stderr.setEncoding("utf8").on("data", (c) => {
    if (output.length < 32_000) output += c;
  });
  const deadline = Date.now() + 120_000;
  while (!(await healthy(port))) {
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill("SIGKILL");
      fs.rmSync(dir, { recursive: true, force: true });
      throw new Error(`llama-server did not become healthy on port ${port}:\n${output}`);
    }
    await sleep(200);
  }
  return {
    baseURL: `http://127.0.0.1:${port}/v1`,
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
        await gone;
        clearTimeout(timer);
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
