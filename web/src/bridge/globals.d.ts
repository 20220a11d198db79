import type { invoke, listen, mediaUrl } from "./index";

declare global {
  /** An event as the native shell delivers it. */
  interface MargletsIpcEvent {
    event: string;
    id: number;
    payload: unknown;
  }

  /** Loopback media server: serves audio under `${origin}/${token}/...`. */
  interface MargletsMediaServer {
    origin: string;
    token: string;
  }

  /** Bytes left with the shell, named by their token. */
  interface MargletsPlacedBytes {
    readonly placedBytes: string;
  }

  /** Injected by the native shell before any page script runs. */
  interface MargletsIpc {
    invoke(
      cmd: string,
      args?: object | Uint8Array | ArrayBuffer,
      body?: Uint8Array | (Uint8Array | MargletsPlacedBytes)[] | null,
      options?: { keepBytes?: boolean },
    ): Promise<unknown>;
    listen(event: string, cb: (e: MargletsIpcEvent) => void): Promise<() => Promise<void>>;
    media: MargletsMediaServer | null;
  }

  interface Window {
    __MARGLETS_IPC__?: MargletsIpc;
    /** Set by the bridge module; end-to-end tests drive commands through it. */
    __MARGLETS__?: {
      invoke: typeof invoke;
      listen: typeof listen;
      mediaUrl: typeof mediaUrl;
    };
  }
}

export {};
