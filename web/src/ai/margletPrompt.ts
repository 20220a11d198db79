import type { Template } from "../data/templateTypes";

/** The system prompt of marglet generation: the template's context, then one heading per section. */
export function buildMargletPrompt(template: Pick<Template, "context" | "sections">): string {
  let prompt = `ROLE & CONTEXT:
${template.context}

CORE RULES:
- CRITICAL: Detect the language of the transcript and generate ALL output in that EXACT language.
- If the transcript is in German, write in German. If in English, write in English, etc.
- The language of this prompt is irrelevant - only the transcript's language matters.
- Use strict Markdown formatting.
- Do NOT invent information.

REQUIRED OUTPUT STRUCTURE:
Strictly follow this structure. Do not change the headings.

`;
  for (const section of template.sections ?? []) {
    prompt += `## ${section.title}\n${section.instruction}\n\n`;
  }
  return prompt;
}
