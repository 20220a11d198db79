// The model catalogues as the page reads them. A test build may adjust some entries for one run (address,
// size text, required bytes, memory); every reader goes through modelCatalogues(), so all see the same.
import { LOCAL_LLM_MODELS, WHISPER_MODELS } from "./constants";
import type { LocalLlmModelInfo, WhisperModelInfo } from "./types";

export interface ModelCatalogues {
  whisper: Readonly<Record<string, Readonly<WhisperModelInfo>>>;
  llm: Readonly<Record<string, Readonly<LocalLlmModelInfo>>>;
}

/** What a run may change of one entry. */
export interface CatalogueEntryOverride {
  url?: string;
  size?: string;
  requiredBytes?: number;
  /** Language models only. */
  minRamGB?: number;
}

export interface CatalogueOverride {
  whisper?: Record<string, CatalogueEntryOverride>;
  llm?: Record<string, CatalogueEntryOverride>;
}

const DEFAULTS: ModelCatalogues = Object.freeze({ whisper: WHISPER_MODELS, llm: LOCAL_LLM_MODELS });
let current: ModelCatalogues = DEFAULTS;

/** The speech and language-model catalogues in effect. */
export function modelCatalogues(): ModelCatalogues {
  return current;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isCount = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value) && value >= 0;

function overrideEntries<T extends WhisperModelInfo | LocalLlmModelInfo>(
  kind: "whisper" | "llm",
  catalogue: Readonly<Record<string, Readonly<T>>>,
  changes: unknown,
): Readonly<Record<string, Readonly<T>>> {
  if (changes === undefined) return catalogue;
  if (!isObject(changes)) throw new Error(`Catalogue override: "${kind}" is not an object`);
  const out: Record<string, Readonly<T>> = { ...catalogue };
  for (const [file, change] of Object.entries(changes)) {
    const entry = Object.hasOwn(catalogue, file) ? catalogue[file] : undefined;
    if (!entry) throw new Error(`Catalogue override: ${file} is not a ${kind} catalogue model`);
    if (!isObject(change)) throw new Error(`Catalogue override: ${file} is not an object`);
    const next: Record<string, unknown> = { ...entry };
    for (const [field, value] of Object.entries(change)) {
      const ok =
        field === "url" || field === "size"
          ? typeof value === "string" && value !== ""
          : (field === "requiredBytes" || (field === "minRamGB" && kind === "llm")) &&
            isCount(value);
      if (!ok) throw new Error(`Catalogue override: bad ${field} for ${file}`);
      next[field] = value;
    }
    out[file] = Object.freeze(next as unknown as T);
  }
  return Object.freeze(out);
}

/** Applies a run's changes to the built-in catalogues (a bad override throws and changes nothing). */
export function applyCatalogueOverride(override: unknown): void {
  if (override === null || override === undefined) return;
  if (!isObject(override)) throw new Error("Catalogue override is not an object");
  const unknown = Object.keys(override).filter((key) => key !== "whisper" && key !== "llm");
  if (unknown.length > 0) throw new Error(`Catalogue override: unknown part ${unknown.join(", ")}`);
  current = Object.freeze({
    whisper: overrideEntries("whisper", DEFAULTS.whisper, override.whisper),
    llm: overrideEntries("llm", DEFAULTS.llm, override.llm),
  });
}

/** Back to the built-in catalogues (tests). */
export function resetCatalogueOverride(): void {
  current = DEFAULTS;
}
