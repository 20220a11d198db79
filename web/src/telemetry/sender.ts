// Loaded on the first send: the analytics plugin adds the application key and posts the event.
import { invoke } from "../bridge";
import type { TelemetryProperties } from "./properties";

export function sendTelemetryEvent(name: string, props: TelemetryProperties): Promise<unknown> {
  return invoke("plugin:analytics|track_event", { name, props });
}
