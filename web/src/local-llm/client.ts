import { invoke, listen } from "../bridge";
import type { LocalLlmStatus } from "../settings";

export type { LocalLlmState, LocalLlmStatus } from "../settings";

export type LocalLlmStatusListener = (status: LocalLlmStatus) => void;

export const LOCAL_LLM_STATUS_EVENT = "local-llm:status-changed";
export const LOCAL_LLM_START_FAILED = "Local AI server failed to start";

function copyStatus(status: Partial<LocalLlmStatus> | null | undefined): LocalLlmStatus {
  return {
    status: status?.status ?? "idle",
    url: status?.url ?? null,
    modelFile: status?.modelFile ?? null,
    error: status?.error ?? null,
  };
}

/** The page's one client of the native model server; keeps the last status it heard of. */
export class LocalLlmClient {
  private lastState: LocalLlmStatus = copyStatus(null);
  private readonly listeners = new Set<LocalLlmStatusListener>();
  private subscription: Promise<void> | undefined;
  // Whether every status change reaches `lastState`: only then does it tell what runs now.
  private listening = false;

  private subscribe(): Promise<void> {
    this.subscription ??= listen<LocalLlmStatus>(LOCAL_LLM_STATUS_EVENT, (event) => {
      this.lastState = copyStatus(event.payload);
      for (const listener of [...this.listeners]) {
        try {
          listener(copyStatus(this.lastState));
        } catch (error) {
          console.error("Local LLM status listener failed:", error);
        }
      }
    }).then(
      () => {
        this.listening = true;
      },
      (error: unknown) => {
        // Commands still work without the event; the next operation tries to listen again.
        this.subscription = undefined;
        console.warn("Failed to listen for local LLM status:", error);
      },
    );
    return this.subscription;
  }

  private store(status: LocalLlmStatus): LocalLlmStatus {
    this.lastState = copyStatus(status);
    return copyStatus(this.lastState);
  }

  /** Adds a listener for every new status; the returned function removes it. */
  onStatusChanged(listener: LocalLlmStatusListener): () => void {
    void this.subscribe(); // never rejects: a failed listen is a warning, tried again later
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  getStatus(): LocalLlmStatus {
    return copyStatus(this.lastState);
  }

  /**
   * The base URL of the server running `modelFile` as last heard, or null when it is not known to
   * run it: nothing heard yet, another status, another model, or no status event being received.
   */
  runningUrl(modelFile: string): string | null {
    const { status, url, modelFile: running } = this.lastState;
    return this.listening && status === "running" && running === modelFile ? url : null;
  }

  async refreshStatus(): Promise<LocalLlmStatus> {
    await this.subscribe();
    return this.store(await invoke("local_llm_status"));
  }

  /** Ensures the server runs `modelFile`; answers its base URL. */
  async start(modelFile: string): Promise<string> {
    await this.subscribe();
    return this.urlOf(await invoke("local_llm_ensure_running", { modelFile }));
  }

  async restart(modelFile?: string | null): Promise<string> {
    await this.subscribe();
    return this.urlOf(await invoke("local_llm_restart", { modelFile: modelFile ?? null }));
  }

  async stop(): Promise<LocalLlmStatus> {
    await this.subscribe();
    return this.store(await invoke("local_llm_stop"));
  }

  private urlOf(reply: LocalLlmStatus): string {
    const status = this.store(reply);
    if (!status.url) throw new Error(status.error || LOCAL_LLM_START_FAILED);
    return status.url;
  }
}

export const localLlmClient = new LocalLlmClient();
