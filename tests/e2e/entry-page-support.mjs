// Shared steps of the entry page's end-to-end suites: a user's clicks and keys, what is on screen,
// what the database holds, and an OpenAI-compatible model server on loopback whose answers a test sets.
import assert from "node:assert/strict";
import fs from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { By, Key, until } from "selenium-webdriver";
import { WAIT_MS, waitFor } from "./harness.mjs";
import { waitForInbox } from "./ready.mjs";

// whisper-cli on a busy machine may take a while for even a short take.
export const TRANSCRIBE_MS = 90_000;
export const SCRIPTED_TEXT = "hello world this is a test";

export const css = (selector) => By.css(selector);
export const byLabel = (label) => By.css(`[aria-label="${label}"]`);
export const byTitle = (title) => By.css(`[title="${title}"]`);
export const buttonText = (text) =>
  By.xpath(`//button[normalize-space(.)="${text}"]`);
export const menuItem = (text) =>
  By.xpath(`//*[@role="menuitem"][normalize-space(.)="${text}"]`);

/** A WAV file's format and length, from its header. */
export function wavInfo(file) {
  const bytes = fs.readFileSync(file);
  return {
    riff: bytes.toString("latin1", 0, 4),
    channels: bytes.readUInt16LE(22),
    rate: bytes.readUInt32LE(24),
    bits: bytes.readUInt16LE(34),
    seconds: bytes.readUInt32LE(40) / (bytes.readUInt32LE(24) * 2),
  };
}

/** Clicks what the locator finds once it shows; a node replaced by a re-render is looked up again. */
export async function click(app, locator) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      const element = await app.driver.wait(
        until.elementLocated(locator),
        WAIT_MS,
      );
      await app.driver.wait(until.elementIsVisible(element), WAIT_MS);
      await element.click();
      return element;
    } catch (error) {
      // Replaced by a re-render, or still moving into place.
      const passing =
        error.name === "StaleElementReferenceError" ||
        error.name === "ElementNotInteractableError" ||
        error.name === "ElementClickInterceptedError" ||
        /was not found|not interactable/.test(error.message);
      if (!passing || attempt === 10) {
        error.message += ` (clicking ${locator})`;
        throw error;
      }
      await sleep(200);
    }
  }
}

export const keys = (app, ...sequence) =>
  app.driver
    .actions()
    .sendKeys(...sequence)
    .perform();

/** Holds `modifier` while the keys are pressed. */
export const chord = (app, modifier, ...sequence) =>
  app.driver
    .actions()
    .keyDown(modifier)
    .sendKeys(...sequence)
    .keyUp(modifier)
    .perform();

export const ctrlJ = (app) => chord(app, Key.CONTROL, "j");

/** Closes every toast on screen, so the next one is seen alone. */
export async function dismissToasts(app) {
  // A toast leaves after its exit animation, and one may come meanwhile: closed until none is left.
  await waitFor(
    () =>
      app.inPage(async () => {
        for (const button of document.querySelectorAll(
          "[data-sonner-toast] [data-close-button]",
        ))
          button.click();
        return !document.querySelector("[data-sonner-toast]");
      }),
    "the toasts closed",
  );
}

/** The note editor's text blocks and recorder blocks, as a user sees them. */
export const noteBlocks = (app) =>
  app.inPage(async () =>
    [...document.querySelectorAll("[data-pane='note'] .ProseMirror > *")].map(
      (node) => {
        const recorder = node.querySelector("[data-recorder-status]");
        if (recorder) {
          return {
            recorder: recorder.getAttribute("data-recorder-status"),
            text: recorder.textContent,
            meterBars: recorder.querySelectorAll(
              "[data-slot='recording-level-meter'] > span",
            ).length,
          };
        }
        return node.textContent;
      },
    ),
  );

export const recorderBlocks = async (app) =>
  (await noteBlocks(app)).filter((block) => typeof block === "object");

/** Every entry as stored, newest first. */
export const storedEntries = (app) =>
  app.inPage(async () => window.electronAPI.entries.getAll());

export const storedEntry = (app, id) =>
  app.inPage(async (id) => {
    const entry = await window.electronAPI.entries.getById(id);
    return (
      entry && {
        ...entry,
        createdAt: +entry.createdAt,
        updatedAt: +entry.updatedAt,
      }
    );
  }, id);

export const takesOf = (app, id) =>
  app.inPage(
    async (id) => ({
      files: await window.electronAPI.audio.getFilesForEntry(id),
      segments: (await window.electronAPI.audio.getSegmentsForEntry(id)).map(
        ({ fileId, start, end, text }) => ({
          fileId,
          start,
          end,
          text,
        }),
      ),
    }),
    id,
  );

/** The title in the entry header. */
export const shownTitle = (app) =>
  app.inPage(
    async () =>
      document.querySelector("header h1")?.textContent?.trim() ?? null,
  );

/** Opens the sidebar with the entry list when it is closed. */
export async function showList(app) {
  const shown = await app.inPage(async () => {
    const panel = document.querySelector("[data-slot='entry-list-panel']");
    return panel !== null && panel.getAttribute("aria-hidden") !== "true";
  });
  // The header's toggle: right after a reload the page may not have the keyboard yet.
  if (!shown)
    await click(
      app,
      By.xpath('//header//button[normalize-space(.)="Toggle Sidebar"]'),
    );
  await app.driver.wait(
    until.elementIsVisible(
      await app.driver.wait(
        until.elementLocated(By.css("input[placeholder='Search...']")),
        WAIT_MS,
      ),
    ),
    WAIT_MS,
  );
}

/** Opens the entry with that title from the list. */
export async function openEntry(app, title) {
  if ((await shownTitle(app)) === title) return;
  await showList(app);
  await click(app, By.css(`button[aria-label="Open entry ${title}"]`));
  await waitFor(
    async () => (await shownTitle(app)) === title,
    `entry "${title}" shown`,
  );
}

/** Loads the page again (the boot runs anew) and waits for the inbox with its entries. */
export async function reloadPage(app) {
  await app.reload();
  await waitForInbox(app);
  await waitFor(
    async () => (await shownTitle(app)) !== null,
    "an entry shown",
  );
}

/** A new entry from the app menu, shown in the entry view. */
export async function newEntry(app) {
  // Right after the boot the default entry may still be on its way; it must not pass for the new one.
  await waitFor(
    async () => (await shownTitle(app)) !== null,
    "an entry shown",
  );
  const known = new Set((await storedEntries(app)).map((entry) => entry.id));
  assert.equal(
    (await app.invoke("test_activate_menu", { id: "new-entry" })).ok,
    true,
  );
  const created = await waitFor(
    async () =>
      (await storedEntries(app)).find((entry) => !known.has(entry.id)),
    "a new entry",
  );
  await waitFor(
    async () => (await shownTitle(app)) === "New Entry",
    "the new entry shown",
  );
  return created;
}

/** Clicks into the note and puts the caret at its end. */
export async function focusNoteEnd(app) {
  await click(app, css("[data-pane='note'] .ProseMirror"));
  await chord(app, Key.CONTROL, Key.END);
}

export async function openActions(app) {
  await click(app, buttonText("More actions"));
  await app.driver.wait(until.elementLocated(menuItem("Record")), WAIT_MS);
}

/** The menu's items with whether each can be chosen, in order. */
export const actionItems = (app) =>
  app.inPage(async () =>
    [...document.querySelectorAll("[role='menuitem']")].map((item) => [
      item.textContent,
      !item.hasAttribute("data-disabled"),
    ]),
  );

export { startChatServer } from "./chat-server.mjs";

/**
 * Adds a provider for the chat server and a preset "Fake" on it (validated, as after a connection
 * test), and makes it the active one for `tasks` ("polisher", "marglet"). The AI service reads the
 * settings anew on every request, so this takes effect at once.
 */
export async function useChatServer(app, server, tasks) {
  await app.inPage(
    async (baseURL, tasks) => {
      const settings = window.electronAPI.settings;
      const providers = (await settings.get("ai_providers")) ?? [];
      const presets = (await settings.get("ai_presets")) ?? [];
      const provider = {
        id: "fake",
        name: "Fake",
        type: "openai_compat",
        baseURL,
        apiKey: "test-key",
        validatedModels: { m: { validationMethod: "chat", configHash: "x" } },
      };
      await settings.set("ai_providers", [
        ...providers.filter((p) => p.id !== "fake"),
        provider,
      ]);
      await settings.set("ai_presets", [
        ...presets.filter((p) => p.id !== "fake-preset"),
        { id: "fake-preset", name: "Fake", providerId: "fake", modelId: "m" },
      ]);
      for (const task of tasks) {
        await settings.set(
          task === "polisher"
            ? "active_polisher_preset_id"
            : "active_marglet_preset_id",
          "fake-preset",
        );
      }
    },
    server.baseURL,
    tasks,
  );
}

/** Back to the local model for `tasks`. */
export async function useLocalModel(app, tasks) {
  await app.inPage(async (tasks) => {
    for (const task of tasks) {
      await window.electronAPI.settings.set(
        task === "polisher"
          ? "active_polisher_preset_id"
          : "active_marglet_preset_id",
        "preset",
      );
    }
  }, tasks);
}

/** Opens the template picker, finds the template by its label and chooses it. */
export async function pickTemplate(app, label) {
  await click(app, byLabel("Add marglet"));
  const search = await app.driver.wait(
    until.elementLocated(css("input[placeholder='Find template...']")),
    WAIT_MS,
  );
  await search.sendKeys(label);
  await click(
    app,
    By.xpath(`//*[@cmdk-item][.//span[normalize-space(.)="${label}"]]`),
  );
}

export { Key, By, until, sleep };
export { WAIT_MS, waitFor, waitForToast, toastTexts } from "./harness.mjs";
