// Test support: native events as the shell delivers them, with a count of live native listeners
// and a gate that holds listen answers back (the shell confirms a listen asynchronously).
type Handler = (event: MargletsIpcEvent) => void;

export class NativeEvents {
  readonly listenCalls: string[] = [];
  private readonly live = new Map<string, Set<Handler>>();
  private nextId = 1;
  private gate: Promise<void> | undefined;
  private openGate: (() => void) | undefined;
  /** When set, every listen is refused with this text. */
  failWith: string | undefined;

  readonly listen: MargletsIpc["listen"] = async (event, handler) => {
    this.listenCalls.push(event);
    if (this.gate) await this.gate;
    if (this.failWith !== undefined) throw this.failWith;
    const set = this.live.get(event) ?? new Set<Handler>();
    set.add(handler);
    this.live.set(event, set);
    return async () => {
      set.delete(handler);
    };
  };

  /** Listens answered after this wait until `release`. */
  hold(): void {
    this.gate = new Promise((resolve) => (this.openGate = resolve));
  }

  release(): void {
    this.openGate?.();
    this.gate = undefined;
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.live.get(event) ?? [])]) {
      handler({ event, id: this.nextId++, payload });
    }
  }

  /** Native listeners that still exist for `event`. */
  count(event: string): number {
    return this.live.get(event)?.size ?? 0;
  }
}

export type CommandHandler = (args: Record<string, unknown>) => unknown;

/** A shell with scripted commands (answers may be promises) and `NativeEvents`. */
export function installFakeShell(commands: Record<string, CommandHandler> = {}) {
  const events = new NativeEvents();
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const handlers = new Map(Object.entries(commands));
  window.__MARGLETS_IPC__ = {
    media: null,
    listen: events.listen,
    invoke: async (cmd, args) => {
      const plain = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: plain });
      const handler = handlers.get(cmd);
      if (!handler) throw `Command ${cmd} not found`;
      return handler(plain);
    },
  };
  return { events, calls, handlers };
}

/** Lets every pending promise callback run. */
export const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
