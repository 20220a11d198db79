import { createRemoteClient, usableApiKey } from "./client";
import { effectiveProviderType, suggestModelId } from "./config";
import type { ConnectionTestInput, ConnectionTestResult } from "./types";

function failed(message: string, manualModelEntryRequired: boolean): ConnectionTestResult {
  return {
    ok: false,
    message,
    models: [],
    suggestedModelId: null,
    validationMethod: null,
    manualModelEntryRequired,
  };
}

/** The ids of an OpenAI model listing, in its order; any other answer is unreadable. */
function modelIds(body: unknown): string[] {
  const data = (body as { data?: unknown } | null)?.data;
  if (typeof body !== "object" || !Array.isArray(data)) {
    throw new Error("The provider's answer is not a model list");
  }
  return data.map((item: unknown) => {
    const id = (item as { id?: unknown } | null)?.id;
    if (typeof id !== "string") throw new Error("A listed model has no id");
    return id;
  });
}

/**
 * Tests a configuration: with a model id, one one-token completion of that model (whose failure
 * rejects); without, the provider's model list (whose failure is a result, never a rejection).
 */
export async function testProviderConnection(
  input: ConnectionTestInput,
): Promise<ConnectionTestResult> {
  if ((input.baseURL ?? "").trim() === "") return failed("Base URL is required.", false);
  if (effectiveProviderType(input.providerType) !== "ollama" && usableApiKey(input.apiKey) === "") {
    return failed("API key is required.", false);
  }

  const modelId = (input.modelId ?? "").trim();
  if (modelId !== "") {
    const client = await createRemoteClient(input);
    await client.chat.completions.create({
      model: modelId,
      messages: [{ role: "user", content: "Reply with OK." }],
      max_tokens: 1,
    });
    return {
      ok: true,
      message: `Connection successful. ${modelId} answered a validation request.`,
      models: [],
      suggestedModelId: modelId,
      validationMethod: "chat_completion",
      manualModelEntryRequired: false,
    };
  }

  let models: string[];
  try {
    // The listing's raw answer: the SDK's page would read an HTML page as an empty list.
    models = modelIds(await (await createRemoteClient(input)).get<unknown>("/models"));
  } catch (error) {
    const reason = error instanceof Error ? error.message : "Unknown provider error";
    return failed(
      `Could not list models: ${reason}. Enter a model ID manually and test again.`,
      true,
    );
  }
  if (models.length === 0) {
    return {
      ok: false,
      message:
        "Connection succeeded, but no models were returned. Enter a model ID manually to continue.",
      models: [],
      suggestedModelId: null,
      validationMethod: "model_list",
      manualModelEntryRequired: true,
    };
  }
  return {
    ok: true,
    message: `Connection successful. Found ${models.length} model(s). Select one or enter a model ID manually.`,
    models,
    suggestedModelId: suggestModelId(models),
    validationMethod: "model_list",
    manualModelEntryRequired: false,
  };
}
