// The AI service's writing tasks: titles, polishing of a selected passage, and marglets.
import type OpenAI from "openai";
import type { ChatCompletionMessageParam } from "openai/resources/chat/completions";
import { SETTINGS_KEYS, SettingsService, redactSecrets } from "../settings";
import { classifyTelemetryError, telemetryService } from "../telemetry";
import type { Template } from "../data/templateTypes";
import { readChatStream } from "./chatStream";
import { markdownToHtml } from "./markdown";
import { buildMargletPrompt } from "./margletPrompt";
import { normalizeProcessingConfig, type ProcessingConfig } from "../data/processing";
import {
  activeAudioLanguage,
  languageLine,
  resolveActivePreset,
  resolveMargletPreset,
  resolveModel,
} from "./resolve";
import { getPolishingStyle, getPolishingStylePrompt, POLISHING_STYLES } from "./styles";

export const FALLBACK_TITLE = "Quick Note";
export const POLISHING_TIMEOUT_MS = 30_000;
export const MARGLET_MAX_TOKENS = 1200;
const FLUSH_LENGTH = 32;
const SENTENCE_FLUSH_LENGTH = 20;
const MIN_TRANSCRIPT_LENGTH = 10;

const TITLE_PROMPT = `You generate concise titles for personal notes and voice memos.

REQUIREMENTS:
- 3 to 6 words
- Capture the specific topic, not the form (e.g. "Coaching Session With Velmira" instead of "Voice Memo")
- Match the language of the input text
- No quotation marks, no labels, no trailing punctuation
- Do not start with the same words as the input
- Avoid generic placeholders like "Note", "Untitled", or "Transcript"

Respond with the title only \u2014 no preamble, no explanation, nothing else.`;

const titleRequest = (text: string) =>
  `Generate a title for the following text:\n\n---\n${text}\n---\n\nTitle:`;

const rewriteLine = (name: string) =>
  `Rewrite the following text using the style "${name}". Maintain the original meaning but improve flow and grammar.`;

const polishRequest = (text: string) =>
  `Text:\n"${text}"\n\nReturn only the rewritten text without quotes or explanations.`;

/** One unstreamed chat request: a system and a user message. */
function chatRequest(
  model: string,
  system: string,
  user: string,
  temperature: number,
  maxTokens: number,
) {
  const messages: ChatCompletionMessageParam[] = [
    { role: "system", content: system },
    { role: "user", content: user },
  ];
  return { model, messages, temperature, max_tokens: maxTokens };
}

function messageContent(reply: OpenAI.Chat.Completions.ChatCompletion): string {
  const content = reply.choices?.[0]?.message?.content;
  return typeof content === "string" ? content : "";
}

const TITLE_LABEL = /^\s*(?:title|summary|output)\s*[:\-\u2013]\s*/i;
const QUOTES = "\"'\u201C\u201D\u201E\u00AB\u00BB\u2039\u203A";
const LEADING_QUOTES = new RegExp(`^[${QUOTES}]+`);
const TRAILING_QUOTES = new RegExp(`[${QUOTES}]+$`);
const TRAILING_PUNCTUATION = /[.!?,;:\s]+$/;
const MAX_TITLE_WORDS = 6;

/** A model's title answer as a bare title of at most six words; empty when nothing is left. */
export function cleanTitle(answer: string): string {
  const line =
    answer
      .split(/\r?\n/)
      .map((part) => part.trim())
      .find((part) => part !== "") ?? "";
  const bare = line
    .replace(TITLE_LABEL, "")
    .replace(LEADING_QUOTES, "")
    .replace(TRAILING_QUOTES, "")
    .replace(TRAILING_PUNCTUATION, "")
    .trim();
  if (bare === "") return "";
  return bare.split(/\s+/).slice(0, MAX_TITLE_WORDS).join(" ");
}

/** A short title for an entry's text; every failure gives "Quick Note". */
export async function generateTitle(text: string): Promise<string> {
  const trimmed = typeof text === "string" ? text.trim() : "";
  if (trimmed === "") return FALLBACK_TITLE;
  try {
    const { preset, client } = await resolveModel(await resolveActivePreset("polisher"));
    const reply = await client.chat.completions.create(
      chatRequest(preset.modelId, TITLE_PROMPT, titleRequest(trimmed), 0.3, 32),
    );
    return cleanTitle(messageContent(reply)) || FALLBACK_TITLE;
  } catch (error) {
    console.error("Auto-title generation failed:", error);
    return FALLBACK_TITLE;
  }
}

export interface PolishSelectionRequest {
  text: string;
  processingConfig?: ProcessingConfig | null;
}

async function polishingSystemPrompt(styleId: string): Promise<string> {
  const [customPrompts, language] = await Promise.all([
    SettingsService.get<unknown>(SETTINGS_KEYS.CUSTOM_POLISHING_PROMPTS),
    activeAudioLanguage(),
  ]);
  const style = getPolishingStyle(styleId) ?? POLISHING_STYLES[0]!;
  const custom =
    typeof customPrompts === "object" && customPrompts !== null
      ? (customPrompts as Record<string, unknown>)
      : {};
  return [
    getPolishingStylePrompt(style.id, custom),
    languageLine(language),
    rewriteLine(style.name),
  ].join("\n\n");
}

/** Fails with "Polishing timeout" when `request` has not settled `ms` after this call. */
function withPolishingTimeout<T>(request: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expiry = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error("Polishing timeout")), ms);
  });
  // The request is left to run; an answer after the time-out is dropped here.
  request.catch(() => {
    // The race below reports the failure; this keeps one after the time-out from going unhandled.
  });
  return Promise.race([request, expiry]).finally(() => clearTimeout(timer));
}

/**
 * The HTML that replaces a selected passage, between the passage's own leading and trailing white
 * space; the passage unchanged when the model gives nothing usable. Never rejects.
 */
export async function polishSelection(request: PolishSelectionRequest): Promise<string> {
  const text = typeof request?.text === "string" ? request.text : "";
  const passage = text.trim();
  if (passage === "") return text;
  const leading = text.slice(0, text.length - text.trimStart().length);
  const trailing = text.slice(text.trimEnd().length);

  try {
    const { style_id: styleId } = normalizeProcessingConfig(request.processingConfig);
    const system = await polishingSystemPrompt(styleId);
    const { preset, client } = await resolveModel(await resolveActivePreset("polisher"));
    const reply = await withPolishingTimeout(
      client.chat.completions.create(
        chatRequest(preset.modelId, system, polishRequest(passage), 0.3, 1000),
      ),
      POLISHING_TIMEOUT_MS,
    );
    const answer = messageContent(reply).trim();
    // A far longer answer is the model talking about the text rather than rewriting it.
    if (answer === "" || answer.length > passage.length * 3) return text;
    return leading + (await markdownToHtml(answer, "auto")) + trailing;
  } catch (error) {
    console.error("Selection polishing failed, using original text:", error);
    return text;
  }
}

export interface GenerateMargletRequest {
  template: Template;
  transcript: string;
  presetId?: string | null;
}

export type MargletChunkCallback = (piece: string) => void;

/** Whether a pending piece of a streamed answer is handed on now: about once per sentence or line. */
export function shouldFlush(pending: string): boolean {
  const trimmed = pending.trimEnd();
  if (trimmed === "") return false;
  return (
    pending.length >= FLUSH_LENGTH ||
    /[\r\n]$/.test(pending) ||
    (pending.length >= SENTENCE_FLUSH_LENGTH && /[.!?:)]$/.test(trimmed))
  );
}

function asError(error: unknown): Error {
  return error instanceof Error ? error : new Error(String(error));
}

/**
 * A marglet written from a template and a transcript, streamed to `onChunk` in pieces whose
 * concatenation is the returned Markdown. Rejects with a message meant for the user.
 */
export async function generateMarglet(
  request: GenerateMargletRequest,
  onChunk?: MargletChunkCallback,
): Promise<string> {
  const { template, transcript, presetId } = request;
  const trimmed = typeof transcript === "string" ? transcript.trim() : "";
  if (trimmed === "") {
    throw new Error(
      "Cannot generate marglet: transcript is empty. Please add content to the entry first.",
    );
  }
  if (trimmed.length < MIN_TRANSCRIPT_LENGTH) {
    throw new Error(
      "Cannot generate marglet: transcript is too short. Please add more content to the entry.",
    );
  }

  let resolved: Awaited<ReturnType<typeof resolveModel>>;
  try {
    resolved = await resolveModel(resolveMargletPreset(presetId));
  } catch (error) {
    throw asError(error);
  }
  const { preset, provider } = resolved;

  const messages: ChatCompletionMessageParam[] = [
    { role: "system", content: buildMargletPrompt(template) },
    { role: "user", content: transcript },
  ];
  const body = {
    model: preset.modelId,
    messages,
    temperature: 0.7,
    max_tokens: MARGLET_MAX_TOKENS,
  };
  const templateProps = {
    template_kind: template.isSystem ? "system" : "custom",
    section_count: template.sections?.length ?? 0,
  };
  const runProps = { provider_type: provider.type, ...templateProps };
  // track() never rejects (a failed send is a warning), and the run does not wait for it.
  void telemetryService.track("marglet_generation_started", runProps);
  void telemetryService.track("template_used", templateProps); // as above

  try {
    let answer = "";
    let pending = "";
    let handedOn = false;
    const handOn = () => {
      onChunk?.(pending);
      pending = "";
      handedOn = true;
    };
    // For the benchmarks: where the request set-up ends.
    performance.mark("marglets:marglet-request");
    const response = await resolved.client.chat.completions
      .create({ ...body, stream: true })
      .asResponse();
    await readChatStream(response, (chunk) => {
      handedOn = false;
      const choice = chunk.choices?.[0];
      const delta = choice?.delta?.content;
      if (delta) {
        answer += delta;
        pending += delta;
        if (shouldFlush(pending)) handOn();
      }
      // The model's finish ends the text: its tail is handed on now, with the pieces read before it,
      // rather than once the server has closed the stream.
      if (choice?.finish_reason && pending !== "") handOn();
      // A piece gets a turn of its own before the next one is read, as it would coming alone: the
      // first piece of a burst is drawn as it is, the rest with the next frame.
      return handedOn ? Promise.resolve() : undefined;
    });
    if (pending !== "") handOn();

    if (answer === "") {
      // Some servers send nothing on a stream yet answer the same request whole.
      const { client } = await resolveModel(preset);
      const retry = messageContent(await client.chat.completions.create(body)).trim();
      if (retry !== "") {
        onChunk?.(retry);
        answer = retry;
      }
    }
    if (answer === "") throw new Error("No content in AI response");

    void telemetryService.track("marglet_generation_completed", runProps); // never rejects
    return answer;
  } catch (error) {
    // Shown and stored by the marglets panel: a provider echoing the key must not put it there.
    const failure = new Error(redactSecrets(asError(error).message, [provider]));
    console.error("Failed to generate marglet:", failure);
    // Never rejects; the failure itself is thrown below.
    void telemetryService.track("marglet_generation_failed", {
      ...runProps,
      error_kind: classifyTelemetryError(error),
    });
    throw failure;
  }
}

/** The AI service: the provider operations and the three writing tasks. */
export const aiWritingOperations = {
  generateTitle,
  polishSelection,
  generateMarglet,
};
