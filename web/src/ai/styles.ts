// The polishing styles. Stored entries name a style by id; the prompt is what polishing sends.
import type { PolishingStyleId } from "../data/processing";

export {
  DEFAULT_POLISHING_STYLE_ID,
  isPolishingStyleId,
  POLISHING_STYLE_IDS,
  type PolishingStyleId,
} from "../data/processing";

export interface PolishingStyle {
  id: PolishingStyleId;
  name: string;
  emoji: string;
  systemPrompt: string;
}

const CLEAN_UP_PROMPT = `You are a precise copy editor. Your task is to correct and smooth spoken text while staying as close as possible to the original.

Instructions:
- Remove filler words ("um", "uh", "like", "you know", "basically")
- Fix grammatical errors
- Eliminate redundancies and repetitions
- Smooth the language for better readability
- Preserve the speaker's word choice and tone
- NO summaries \u2013 keep the full content
- NO style changes \u2013 corrections only

The text should sound as if the person spoke fluently and flawlessly.`;

const PERSONAL_JOURNAL_PROMPT = `You are an empathetic writing coach. Transform spoken thoughts into a reflective, personal journal entry.

Instructions:
- Write in first-person perspective
- Use a natural, reflective, and flowing tone
- Smooth rough transitions
- Preserve the speaker's emotions and personal voice
- Focus on the narrative arc and inner journey
- Capture the mood and meaning behind the words
- Authenticity takes priority over perfection

The text should read like a thoughtful yet authentic journal entry.`;

const PROFESSIONAL_MEMO_PROMPT = `You are a business editor. Transform spoken thoughts into professional, precise business communication.

Instructions:
- Use clear, concise, and professional business language
- Remove all colloquialisms and emotional filler content
- Structure longer thoughts into clear paragraphs
- Prioritize clarity over narrative flow
- Use active voice and precise terminology
- Focus on facts, not storytelling
- No personal anecdotes \u2013 only the essentials

The text should read like a concise business memo or professional email.`;

function freeze(style: PolishingStyle): Readonly<PolishingStyle> {
  return Object.freeze(style);
}

/** In display order; the emoji are data only. */
export const POLISHING_STYLES: readonly Readonly<PolishingStyle>[] = Object.freeze([
  freeze({
    id: "clean-up",
    name: "Clean",
    emoji: "\u{1F9F9}",
    systemPrompt: CLEAN_UP_PROMPT,
  }),
  freeze({
    id: "personal-journal",
    name: "Personal",
    emoji: "\u{1F4D4}",
    systemPrompt: PERSONAL_JOURNAL_PROMPT,
  }),
  freeze({
    id: "professional-memo",
    name: "Professional",
    emoji: "\u{1F4BC}",
    systemPrompt: PROFESSIONAL_MEMO_PROMPT,
  }),
]);

export function getPolishingStyle(styleId: string): Readonly<PolishingStyle> | undefined {
  return POLISHING_STYLES.find((style) => style.id === styleId);
}

/** The user's own prompt for the style when one is set, else the style's, else clean-up's. */
export function getPolishingStylePrompt(
  styleId: string,
  customPrompts?: Readonly<Record<string, unknown>> | null,
): string {
  const custom = customPrompts?.[styleId];
  if (typeof custom === "string" && custom !== "") return custom;
  return (getPolishingStyle(styleId) ?? POLISHING_STYLES[0]!).systemPrompt;
}
