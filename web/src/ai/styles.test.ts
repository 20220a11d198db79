import { describe, expect, it } from "vitest";
import { buildMargletPrompt } from "./margletPrompt";
import { getPolishingStyle, getPolishingStylePrompt, POLISHING_STYLES } from "./styles";

describe("polishing styles", () => {
  it("lists the three styles in order, with their names and emoji", () => {
    expect(POLISHING_STYLES.map(({ id, name, emoji }) => [id, name, emoji])).toEqual([
      ["clean-up", "Clean", "🧹"],
      ["personal-journal", "Personal", "📔"],
      ["professional-memo", "Professional", "💼"],
    ]);
    expect(getPolishingStyle("personal-journal")?.name).toBe("Personal");
    expect(getPolishingStyle("nope")).toBeUndefined();
  });

  it("keeps the en dashes of the prompts", () => {
    const [clean, personal, memo] = POLISHING_STYLES.map((style) => style.systemPrompt);
    expect(clean).toContain(
      "- NO summaries \u2013 keep the full content\n- NO style changes \u2013 corrections only\n\n",
    );
    expect(memo).toContain("- No personal anecdotes \u2013 only the essentials\n");
    expect(personal).not.toMatch(/[\u2013\u2014]/);
    for (const prompt of [clean, personal, memo]) expect(prompt).not.toMatch(/^\s|\s$/);
  });

  it.each([
    ["personal-journal", { "personal-journal": "Mine" }, "Mine"],
    ["personal-journal", { "personal-journal": "" }, POLISHING_STYLES[1]!.systemPrompt],
    ["clean-up", { "clean-up": 3 }, POLISHING_STYLES[0]!.systemPrompt],
    ["professional-memo", null, POLISHING_STYLES[2]!.systemPrompt],
    ["no-such-style", {}, POLISHING_STYLES[0]!.systemPrompt],
    ["no-such-style", { "no-such-style": "Custom" }, "Custom"],
  ])("the prompt of %s with %j", (styleId, custom, expected) => {
    expect(getPolishingStylePrompt(styleId, custom)).toBe(expected);
  });
});

describe("buildMargletPrompt", () => {
  const fixed = (context: string) =>
    `ROLE & CONTEXT:\n${context}\n\nCORE RULES:\n` +
    "- CRITICAL: Detect the language of the transcript and generate ALL output in that EXACT language.\n" +
    "- If the transcript is in German, write in German. If in English, write in English, etc.\n" +
    "- The language of this prompt is irrelevant - only the transcript's language matters.\n" +
    "- Use strict Markdown formatting.\n- Do NOT invent information.\n\n" +
    "REQUIRED OUTPUT STRUCTURE:\nStrictly follow this structure. Do not change the headings.\n\n";

  it("puts each section after the fixed part, ending with an empty line", () => {
    expect(
      buildMargletPrompt({
        context: "You are an analyst.",
        sections: [
          { id: "a", title: "TL;DR", instruction: "One sentence." },
          { id: "b", title: "Actions", instruction: "List tasks.\nWrite 'None' if empty." },
        ],
      }),
    ).toBe(
      `${fixed("You are an analyst.")}## TL;DR\nOne sentence.\n\n## Actions\nList tasks.\nWrite 'None' if empty.\n\n`,
    );
  });

  it("is the fixed part alone without sections", () => {
    expect(buildMargletPrompt({ context: "", sections: [] })).toBe(fixed(""));
  });
});
