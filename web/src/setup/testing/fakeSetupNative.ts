// Test support: the native side of the first-run setup over real SQLite (FakeNative): memory, free disk,
// model files, downloads the test drives step by step (or lets finish at once), the local model server,
// and the web view's fetch for the warm-up.
import { vi } from "vitest";
import { NativeEvents } from "../../compat/testing/nativeEvents";
import { FakeNative } from "../../data/testing/fakeNative";
import { loadPage } from "../../data/testing/page";

export interface HeldDownload {
  kind: string;
  modelId: string;
  args: Record<string, unknown>;
  /** Emits a progress event of this download. */
  progress(downloaded: number, total: number): void;
  /** Completes it: the complete event, then the answer. */
  finish(): void;
  /** Fails it with a native text (and the native error event). */
  fail(text: string): void;
}

export const SERVER_URL = "http://127.0.0.1:45678/v1";

export class FakeSetupNative {
  readonly fake = new FakeNative();
  readonly events = new NativeEvents();
  memoryGB = 16;
  freeBytes = 10_000_000_000;
  /** "kind:modelId" of every model file present. */
  readonly files = new Set<string>();
  /** Downloads wait for the test when true; otherwise each finishes at once (started, 50 %, complete). */
  holdDownloads = false;
  readonly held: HeldDownload[] = [];
  /** Every value written to onboarding_setup_state, in order. */
  readonly stateWrites: unknown[] = [];
  refuseStateWrites = false;
  /** The warm-up's fetch: answers by default a 200 reply. */
  readonly fetch = vi.fn(
    async (_url: string, _init?: RequestInit): Promise<Response> =>
      new Response(JSON.stringify({ choices: [] }), { status: 200 }),
  );
  serverFails: string | null = null;

  get calls() {
    return this.fake.calls;
  }

  commandsCalled(name: string) {
    return this.fake.calls.filter((call) => call.cmd === name);
  }

  private emit(payload: Record<string, unknown>) {
    this.events.emit("models:progress", payload);
  }

  private download(args: Record<string, unknown>): Promise<null> | null {
    const kind = String(args.kind);
    const modelId = String(args.modelId);
    const key = `${kind}:${modelId}`;
    if (this.files.has(key)) {
      this.emit({ type: "model-download-complete", kind, modelId });
      return null;
    }
    this.emit({
      type: "model-download-started",
      kind,
      modelId,
      name: args.name,
      size: args.size,
      resumed: false,
    });
    if (!this.holdDownloads) {
      this.emit({
        type: "model-download-progress",
        kind,
        modelId,
        downloaded: 5,
        total: 10,
        percent: 50,
      });
      this.emit({
        type: "model-download-progress",
        kind,
        modelId,
        downloaded: 10,
        total: 10,
        percent: 100,
      });
      this.emit({ type: "model-download-complete", kind, modelId });
      this.files.add(key);
      return null;
    }
    return new Promise((resolve, reject) => {
      const held: HeldDownload = {
        kind,
        modelId,
        args,
        progress: (downloaded, total) =>
          this.emit({
            type: "model-download-progress",
            kind,
            modelId,
            downloaded,
            total,
            percent: total ? Math.round((downloaded / total) * 100) : 0,
          }),
        finish: () => {
          this.emit({ type: "model-download-complete", kind, modelId });
          this.files.add(key);
          this.held.splice(this.held.indexOf(held), 1);
          resolve(null);
        },
        fail: (text) => {
          // As native: a cancel has its kind beside the text and no error event.
          const cancelled = text === "Download cancelled";
          if (!cancelled) {
            this.emit({ type: "model-download-error", kind, modelId, error: text });
          }
          this.held.splice(this.held.indexOf(held), 1);
          reject(cancelled ? { message: text, kind: "download_cancelled" } : text);
        },
      };
      this.held.push(held);
    });
  }

  private answer(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case "system_get_memory_gb":
        return this.memoryGB;
      case "models_free_disk_bytes":
        return this.freeBytes;
      case "models_get_status":
        return { downloaded: this.files.has(`${String(args.kind)}:${String(args.modelId)}`) };
      case "models_download":
        return this.download(args);
      case "models_download_cancel": {
        const held = this.held.find((d) => d.kind === args.kind && d.modelId === args.modelId);
        held?.fail("Download cancelled");
        return null;
      }
      case "local_llm_ensure_running":
        if (this.serverFails) throw this.serverFails;
        return { status: "running", url: SERVER_URL, modelFile: args.modelFile, error: null };
      case "local_llm_stop":
        return { status: "idle", url: null, modelFile: null, error: null };
      default:
        return undefined;
    }
  }

  /** Installs the fake shell and a fresh page (database ready); answers the page's modules. */
  async install() {
    const fake = this.fake;
    fake.sealSecrets();
    fake.install();
    const ipc = window.__MARGLETS_IPC__!;
    const sqlInvoke = ipc.invoke;
    ipc.listen = this.events.listen;
    ipc.invoke = async (cmd, args) => {
      const plain = (args ?? {}) as Record<string, unknown>;
      const own = this.answer(cmd, plain);
      if (own !== undefined) {
        fake.calls.push({ cmd, args: JSON.parse(JSON.stringify(plain)) });
        return own;
      }
      const { query, values } = plain as { query?: string; values?: unknown[] };
      if (
        cmd === "plugin:sql|execute" &&
        /^insert into "settings"/i.test(query ?? "") &&
        values?.[0] === "onboarding_setup_state"
      ) {
        if (this.refuseStateWrites) throw "error returned from database: disk I/O error";
        this.stateWrites.push(JSON.parse(String(values[1])));
      }
      return sqlInvoke(cmd, args);
    };
    window.fetch = this.fetch as unknown as typeof window.fetch;

    await (await loadPage()).initDatabase();
    (await import("../../compat")).installCompatibilityLayer();
    return {
      setup: await import("../index"),
      settings: await import("../../settings"),
    };
  }

  dispose() {
    this.fake.dispose();
  }
}
