import type { CommandArgs, CommandName, CommandResult, PlacedBytes } from "./commands";

export * from "./commands";

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

export const BRIDGE_UNAVAILABLE = "Marglets bridge is not available";

const MEDIA_PREFIX = "marglets-audio://audio/";

// Read on every call rather than captured at import: tests and a late-injecting
// shell must both see the current global.
function ipc(): MargletsIpc | undefined {
  if (typeof window === "undefined") return undefined;
  const bridge = window.__MARGLETS_IPC__;
  return bridge && typeof bridge.invoke === "function" ? bridge : undefined;
}

export function isBridgeAvailable(): boolean {
  return ipc() !== undefined;
}

/** A request body: bytes, or parts of bytes and bytes left with the shell, in order. */
export type InvokeBody = Uint8Array | (Uint8Array | PlacedBytes)[];

export interface InvokeOptions {
  /** Bytes in the answer stay with the shell and come back as `PlacedBytes`, for a later body. */
  keepBytes?: boolean;
}

export function isPlacedBytes(value: unknown): value is PlacedBytes {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as { placedBytes?: unknown }).placedBytes === "string"
  );
}

/** A command rejected with a stable kind beside its text, for callers that branch on the failure. */
export class CommandError extends Error {
  constructor(
    readonly kind: string,
    message: string,
  ) {
    super(message);
    this.name = "CommandError";
  }
}

/** A command's failure of that kind; false for every other failure. */
export function isCommandError(error: unknown, kind: string): error is CommandError {
  return error instanceof CommandError && error.kind === kind;
}

// Native sends a kinded failure as {message, kind}; every other rejection stays as native gave it
// (mostly a plain text that callers show).
function kinded(reason: unknown): unknown {
  if (typeof reason !== "object" || reason === null) return reason;
  const { message, kind } = reason as { message?: unknown; kind?: unknown };
  return typeof message === "string" && typeof kind === "string"
    ? new CommandError(kind, message)
    : reason;
}

/** The arguments, body and options of a call to `cmd`: arguments are optional only when none are needed. */
export type InvokeParams<K extends CommandName> =
  undefined extends CommandArgs<K>
    ? [args?: CommandArgs<K>, body?: InvokeBody, options?: InvokeOptions]
    : [args: CommandArgs<K>, body?: InvokeBody, options?: InvokeOptions];

/**
 * Calls a native command of the table in ./commands. Binary values (typed arrays, ArrayBuffers)
 * among the top-level arguments and `body` (bytes sent beside the arguments) cross as bytes, never
 * as JSON numbers; bytes in an answer arrive as a Uint8Array.
 */
export function invoke<K extends CommandName>(
  cmd: K,
  ...[args, body, options]: InvokeParams<K>
): Promise<CommandResult<K>> {
  const bridge = ipc();
  // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- callers match native texts
  if (!bridge) return Promise.reject(BRIDGE_UNAVAILABLE);
  const payload = args as InvokeArgs | undefined;
  try {
    const result =
      options !== undefined
        ? bridge.invoke(cmd, payload ?? {}, body ?? null, options)
        : body !== undefined
          ? bridge.invoke(cmd, payload ?? {}, body)
          : payload === undefined
            ? bridge.invoke(cmd)
            : bridge.invoke(cmd, payload);
    return Promise.resolve(result).catch((reason: unknown) => {
      throw kinded(reason);
    }) as Promise<CommandResult<K>>;
  } catch (err) {
    return Promise.reject(kinded(err));
  }
}

export async function listen<T = unknown>(
  event: string,
  handler: (event: BridgeEvent<T>) => void,
): Promise<UnlistenFn> {
  const bridge = ipc();
  // eslint-disable-next-line @typescript-eslint/only-throw-error -- as invoke: a text, as native gives
  if (!bridge) throw BRIDGE_UNAVAILABLE;
  let active = true;
  const nativeUnlisten = await bridge.listen(event, (e) => {
    // Native unlisten is async, so events already in flight must not reach an unmounted caller.
    if (active) handler(e as BridgeEvent<T>);
  });
  return () => {
    if (!active) return;
    active = false;
    try {
      Promise.resolve(nativeUnlisten()).catch(() => {
        // As below: the listener is gone either way.
      });
    } catch {
      // The listener is gone either way; nothing useful to report to a cleanup path.
    }
  };
}

export function mediaUrl(url: string): string {
  const media = ipc()?.media;
  if (!media) return url;
  // Scheme and host are case-insensitive; the path after them is not.
  if (url.slice(0, MEDIA_PREFIX.length).toLowerCase() !== MEDIA_PREFIX) return url;
  const origin = media.origin.replace(/\/+$/, "");
  return `${origin}/${media.token}/${url.slice(MEDIA_PREFIX.length)}`;
}

if (typeof window !== "undefined") {
  window.__MARGLETS__ = { invoke, listen, mediaUrl };
}
