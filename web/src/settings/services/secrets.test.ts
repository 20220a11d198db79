import { describe, expect, it } from "vitest";
import { API_KEY_MASK, isMaskedApiKey, redactSecrets } from "./secrets";

const M = API_KEY_MASK;

describe("redactSecrets", () => {
  it.each([
    ["Authorization: Bearer abc.def-123 rejected", `Authorization: Bearer ${M} rejected`],
    ["authorization=Bearer   tok, next", `authorization=Bearer   ${M}, next`],
    ["X-API-KEY: zzz;rest", `X-API-KEY: ${M};rest`],
    ["api_key=one api-key: two apikey = three", `api_key=${M} api-key: ${M} apikey = ${M}`],
    ["token:a b", `token:${M} b`],
    ["status 401 for sk-proj_abc-123456 at host", `status 401 for ${M} at host`],
    [
      "sk-12345 is too short, task-abcdefgh is no key",
      "sk-12345 is too short, task-abcdefgh is no key",
    ],
    ["nothing secret here", "nothing secret here"],
  ])("%s", (text, expected) => {
    expect(redactSecrets(text)).toBe(expected);
  });

  it("masks the providers' plain keys literally and leaves empty or masked keys out", () => {
    const providers = [{ apiKey: "k.e+y(1)" }, { apiKey: "" }, { apiKey: M }, {}, null];
    expect(redactSecrets("got k.e+y(1) twice: k.e+y(1); kXeXy1 stays", providers)).toBe(
      `got ${M} twice: ${M}; kXeXy1 stays`,
    );
    expect(isMaskedApiKey(M)).toBe(true);
    expect(isMaskedApiKey("••••")).toBe(false);
  });
});
