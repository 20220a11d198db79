import { describe, expect, it } from "vitest";
import { changeStoredBlock } from "./storedNote";

const BLOCK = '<audio-recorder id="rec-1" status="recording"></audio-recorder>';
const OTHER = '<audio-recorder id="rec-2" status="recording"></audio-recorder>';

describe("a left recording's block in the stored note", () => {
  it.each([
    [
      "the transcript takes its block's place, and only its own",
      `<p>a</p>${BLOCK}${OTHER}`,
      { transcript: "spoken words" },
      `<p>a</p><p>spoken words</p>${OTHER}`,
    ],
    [
      "plain text stays text",
      `<p>a</p>${BLOCK}`,
      { transcript: "1 < 2 and 3 > 2" },
      "<p>a</p><p>1 &lt; 2 and 3 &gt; 2</p>",
    ],
    [
      "markup answers as blocks, without anything active",
      BLOCK,
      { transcript: '<p>one</p><p onclick="x()">two</p><script>x()</script>' },
      "<p>one</p><p>two</p>",
    ],
    [
      "a transcript whose block is gone goes at the end",
      "<p>a</p>",
      { transcript: "kept" },
      "<p>a</p><p>kept</p>",
    ],
    [
      "the status shows how far it has come",
      `${OTHER}${BLOCK}`,
      { status: "transcribing" as const },
      `${OTHER}<audio-recorder id="rec-1" status="transcribing"></audio-recorder>`,
    ],
    [
      "a failure stands on the block",
      BLOCK,
      { status: "error" as const, message: 'No "text"' },
      '<audio-recorder id="rec-1" status="error" errormessage="No &quot;text&quot;"></audio-recorder>',
    ],
    [
      "a status without its block changes nothing",
      "<p>a</p>",
      { status: "transcribing" as const },
      "<p>a</p>",
    ],
  ])("%s", (_, html, change, expected) => {
    expect(changeStoredBlock(html, "rec-1", change)).toBe(expected);
  });
});
