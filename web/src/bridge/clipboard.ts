import { invoke } from "./index";

/** Puts text on the system clipboard through the shell's clipboard plugin. */
export function writeClipboardText(text: string): Promise<void> {
  return invoke("plugin:clipboard-manager|write_text", { text });
}
