import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative } from "../testing/fakeNative";
import { loadPage, type Page } from "../testing/page";

const ENTRY = "0b7f5a4e-3c2d-4e1f-8a9b-1c2d3e4f5a6b";
const SECTIONS = [
  { id: "s1", title: "One", instruction: 'Say "one"' },
  { id: "s2", title: "Two", instruction: "" },
];

let fake: FakeNative;
let page: Page;

beforeEach(async () => {
  fake = new FakeNative();
  fake.install();
  vi.spyOn(console, "log").mockImplementation(() => {});
  page = await loadPage();
  await page.initDatabase();
});
afterEach(() => fake.dispose());

describe("TemplatesService", () => {
  it("seeds the seven system templates once, and only the missing ones later", async () => {
    const { TemplatesService, SYSTEM_TEMPLATES } = page;
    expect(SYSTEM_TEMPLATES.flatMap((t) => t.sections)).toHaveLength(31);
    const all = await TemplatesService.getAll();
    expect(all.map((t) => t.label).sort()).toEqual([
      "Coaching Log & Reflection",
      "Coaching Session Note",
      "GROW Session Note",
      "Idea Refinement",
      "Meeting Notes",
      "SOAPIER Coaching Note",
      "Universal Summary",
    ]);
    const seeded = all.find((t) => t.id === "coach_log_reflection")!;
    const source = SYSTEM_TEMPLATES.find((t) => t.id === "coach_log_reflection")!;
    expect(seeded).toEqual({
      ...source,
      lastModified: Math.floor(source.lastModified / 1000) * 1000,
    });
    expect(seeded.sections[0]!.instruction.split("\n")).toHaveLength(10);

    await TemplatesService.seedSystemTemplates();
    expect(await TemplatesService.getAll()).toHaveLength(7);

    const raw = fake.open();
    raw.prepare("UPDATE templates SET label = 'Mine' WHERE id = 'core_meeting'").run();
    raw.prepare("DELETE FROM templates WHERE id = 'core_idea'").run();
    raw.close();
    await TemplatesService.seedSystemTemplates();
    expect((await TemplatesService.getById("core_meeting"))?.label).toBe("Mine");
    expect((await TemplatesService.getById("core_idea"))?.label).toBe("Idea Refinement");
  });

  it("reads sections stored encoded twice, once, or not at all", async () => {
    const { TemplatesService } = page;
    const created = await TemplatesService.create({
      label: "Custom",
      description: "",
      icon: "Star",
      isSystem: false,
      context: "ctx",
      sections: SECTIONS,
    });
    expect(created.sections).toEqual(SECTIONS);
    expect("description" in created).toBe(false);

    const raw = fake.open();
    // New writes keep the double encoding: the column holds a JSON string of the list's text.
    const stored = raw.prepare("SELECT sections FROM templates WHERE id = ?").get(created.id) as {
      sections: string;
    };
    expect(JSON.parse(stored.sections)).toBe(JSON.stringify(SECTIONS));
    const insert = raw.prepare(
      "INSERT INTO templates (id, label, context, sections) VALUES (?, 'L', 'c', ?)",
    );
    insert.run("once", JSON.stringify(SECTIONS));
    insert.run("number", "42");
    insert.run("broken", JSON.stringify("not json"));
    raw.close();
    expect((await TemplatesService.getById("once"))?.sections).toEqual(SECTIONS);
    expect((await TemplatesService.getById("number"))?.sections).toEqual([]);
    expect((await TemplatesService.getById("broken"))?.sections).toEqual([]);
  });

  it("updates only given fields, refuses to delete system templates and cascades to marglets", async () => {
    const { TemplatesService, MargletsService, EntriesService } = page;
    const t = await TemplatesService.create({
      label: "A",
      description: "d",
      icon: "Star",
      isSystem: false,
      context: "c",
      sections: [],
    });
    const updated = await TemplatesService.update(t.id, { description: "", sections: SECTIONS });
    expect(updated).toMatchObject({ label: "A", icon: "Star", sections: SECTIONS });
    expect(updated && "description" in updated).toBe(false);
    expect(await TemplatesService.update("missing", { label: "x" })).toBeNull();

    await EntriesService.create({ id: ENTRY, title: "E" });
    await MargletsService.create({
      id: "m1",
      entryId: ENTRY,
      templateId: t.id,
      templateLabel: "A",
      templateIcon: "Star",
      status: "done",
      result: "r",
    });
    await expect(TemplatesService.delete("core_summary")).rejects.toThrow(
      "Cannot delete system template",
    );
    expect(await TemplatesService.delete("missing")).toBe(false);
    expect(await TemplatesService.delete(t.id)).toBe(true);
    expect(await MargletsService.getById("m1")).toBeNull();
  });
});

describe("MargletsService", () => {
  beforeEach(async () => {
    await page.EntriesService.create({ id: ENTRY, title: "E" });
  });

  const base = {
    entryId: ENTRY,
    templateId: "core_summary",
    templateLabel: "Universal Summary",
    templateIcon: "FileText",
    status: "loading" as const,
    result: "",
  };

  it("creates, updates with null clearing and deletes", async () => {
    const { MargletsService } = page;
    const m = await MargletsService.create({ ...base, id: "m1", error: "boom", presetId: "p1" });
    expect(m).toMatchObject({ id: "m1", error: "boom", presetId: "p1" });
    expect(typeof m.createdAt).toBe("number");
    await expect(MargletsService.create({ ...base, id: "m1" })).rejects.toMatch(
      /UNIQUE constraint failed: marglets.id/,
    );

    const cleared = await MargletsService.update("m1", {
      status: "done",
      result: "# Hi",
      error: null,
      presetId: null,
    });
    expect(cleared).toMatchObject({ status: "done", result: "# Hi" });
    expect(cleared && ("error" in cleared || "presetId" in cleared)).toBe(false);
    await expect(MargletsService.update("m1", {})).rejects.toThrow();
    expect(await MargletsService.update("missing", { result: "x" })).toBeNull();

    await MargletsService.create({ ...base, id: "m2" });
    expect((await MargletsService.getByEntryId(ENTRY)).map((x) => x.id)).toEqual(["m1", "m2"]);
    expect(await MargletsService.delete("m2")).toBe(true);
    expect(await MargletsService.delete("m2")).toBe(false);
    expect(await MargletsService.deleteByEntryId(ENTRY)).toBe(1);
    await MargletsService.create({ ...base, id: "m3" });
    expect(await MargletsService.deleteAll()).toBe(1);
    expect(await MargletsService.getAll()).toEqual([]);
  });
});
