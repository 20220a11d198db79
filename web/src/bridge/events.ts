import { listen, type UnlistenFn } from "./index";

/** The first argument of every callback registered through the layer. */
export interface LayerEvent {
  channel: string;
}

export type LayerCallback<T = unknown> = (event: LayerEvent, payload: T) => void;

// Keyed by callback, so one native listener exists per (event, callback) pair. The value is the
// pending listen: a removal can come before the shell has confirmed it.
type AnyCallback = LayerCallback<never>;
const registry = new Map<string, Map<AnyCallback, Promise<UnlistenFn>>>();

export function listenNativeEvent<T = unknown>(name: string, callback: LayerCallback<T>): void {
  let listeners = registry.get(name);
  if (!listeners) {
    listeners = new Map();
    registry.set(name, listeners);
  }
  if (listeners.has(callback)) return;
  const pending = listen<T>(name, (event) => callback({ channel: name }, event.payload));
  listeners.set(callback, pending);
  pending.catch((error: unknown) => {
    // Forget a listen that never came about, so registering the callback again can retry.
    if (registry.get(name)?.get(callback) === pending) registry.get(name)?.delete(callback);
    console.warn(`Failed to listen for ${name}:`, error);
  });
}

export function unlistenNativeEvent<T = unknown>(name: string, callback: LayerCallback<T>): void {
  const listeners = registry.get(name);
  const pending = listeners?.get(callback);
  if (!listeners || !pending) return;
  listeners.delete(callback);
  if (listeners.size === 0) registry.delete(name);
  pending.then(
    (stop) => stop(),
    () => {},
  );
}

/** Calls each callback with the event and the payload; one that throws is logged and the rest still run. */
export function fanOut<E, P>(
  callbacks: Iterable<(event: E, payload: P) => void>,
  event: E,
  payload: P,
  failure: string,
): void {
  for (const callback of [...callbacks]) {
    try {
      callback(event, payload);
    } catch (error) {
      console.error(failure, error);
    }
  }
}
