import { FileText } from "lucide-react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative } from "../data/testing/fakeNative";
import { loadPage, type Page } from "../data/testing/page";
import { getTemplateIcon, TEMPLATE_ICONS } from "./icons";
import type { TemplatesState } from "./store";
import type { Template } from "../data/templateTypes";

const ENTRY = "0b7f5a4e-3c2d-4e1f-8a9b-1c2d3e4f5a6b";
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const SYSTEM_LABELS = [
  "Coaching Log & Reflection",
  "Coaching Session Note",
  "GROW Session Note",
  "Idea Refinement",
  "Meeting Notes",
  "SOAPIER Coaching Note",
  "Universal Summary",
];

let fake: FakeNative;
let page: Page;
let store: () => TemplatesState;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  fake = new FakeNative();
  fake.install();
  vi.spyOn(console, "log").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  page = await loadPage();
  await page.initDatabase();
  (await import("../compat")).installCompatibilityLayer();
  const { useTemplatesStore } = await import("./store");
  store = () => useTemplatesStore.getState();
});
afterEach(() => fake.dispose());

const custom = (label: string, extra: Partial<Template> = {}) => ({
  label,
  icon: "FileText",
  isSystem: false,
  context: "ctx",
  sections: [{ id: "s1", title: "One", instruction: "Do one." }],
  ...extra,
});
const labels = () => store().templates.map((t) => t.label);
const find = (label: string) => store().templates.find((t) => t.label === label)!;
const stored = (id: string) => page.TemplatesService.getById(id);

const refuse = (event: "INSERT" | "UPDATE" | "DELETE", when: string) =>
  fake.refuseWrites("templates", event, when);

describe("the icon set", () => {
  it("has the nineteen names in order and draws any other name as FileText", () => {
    expect(Object.keys(TEMPLATE_ICONS)).toEqual([
      "FileText",
      "Users",
      "Lightbulb",
      "Zap",
      "Calendar",
      "CheckSquare",
      "Clock",
      "FileCode",
      "GitBranch",
      "Heart",
      "MessageSquare",
      "Package",
      "PieChart",
      "Settings",
      "Star",
      "Target",
      "TrendingUp",
      "AlertCircle",
      "Briefcase",
    ]);
    expect(getTemplateIcon("Users")).toBe(TEMPLATE_ICONS.Users);
    for (const name of ["ClipboardPen", "Stethoscope", "BookOpen", "toString", "", undefined]) {
      expect(getTemplateIcon(name)).toBe(FileText);
    }
  });
});

describe("useTemplatesStore", () => {
  it("lists the seven system templates by label, custom ones first, and loads once", async () => {
    const getAll = vi.spyOn(window.electronAPI.templates, "getAll");
    await Promise.all([store().init(), store().init()]);
    await store().init();
    expect(getAll).toHaveBeenCalledTimes(1);
    expect(labels()).toEqual(SYSTEM_LABELS);
    expect(store()).toMatchObject({ isLoading: false, isInitialized: true });

    await store().addTemplate(custom("Zebra"));
    await store().addTemplate(custom("alpha"));
    expect(labels()).toEqual(["alpha", "Zebra", ...SYSTEM_LABELS]);
    expect(await stored(find("Zebra").id)).toMatchObject(custom("Zebra"));
  });

  it("leaves an empty list, initialised, when the load fails", async () => {
    fake.commands.set("plugin:sql|select", () => {
      throw new Error("error returned from database: (code: 10) disk I/O error");
    });
    await store().init();
    expect(store()).toMatchObject({ templates: [], isInitialized: true, isLoading: false });
    expect(errors).toHaveBeenCalledWith(
      "Failed to initialize template store:",
      "error returned from database: (code: 10) disk I/O error",
    );
  });

  it("duplicates with new section ids, a second time with a second (Copy), keeping the icon", async () => {
    await store().init();
    const source = find("Universal Summary");
    await store().duplicateTemplate(source.id);
    const copy = find("Universal Summary (Copy)");
    expect(copy).toMatchObject({
      isSystem: false,
      icon: "FileText",
      description: source.description,
      context: source.context,
    });
    expect(copy.sections.map(({ title, instruction }) => ({ title, instruction }))).toEqual(
      source.sections.map(({ title, instruction }) => ({ title, instruction })),
    );
    for (const section of copy.sections) expect(section.id).toMatch(UUID_V4);
    expect(new Set(copy.sections.map((s) => s.id)).size).toBe(3);
    expect(labels()[0]).toBe("Universal Summary (Copy)");
    expect(await stored(copy.id)).toEqual(copy);

    await store().duplicateTemplate(copy.id);
    await store().duplicateTemplate(find("Coaching Session Note").id);
    expect(find("Universal Summary (Copy) (Copy)").isSystem).toBe(false);
    expect(find("Coaching Session Note (Copy)").icon).toBe("ClipboardPen");

    await store().duplicateTemplate("nope");
    expect(errors).toHaveBeenCalledWith("Template with id nope not found");
    expect(store().templates).toHaveLength(10);
  });

  it("updates and re-sorts, and ignores an id the database does not hold", async () => {
    await store().init();
    await store().addTemplate(custom("Zebra"));
    const id = find("Zebra").id;
    await store().updateTemplate(id, { label: "Aardvark", description: "" });
    expect(labels().slice(0, 2)).toEqual(["Aardvark", "Coaching Log & Reflection"]);
    expect(await stored(id)).toMatchObject({ label: "Aardvark" });
    expect((await stored(id))!.description).toBeUndefined();

    const before = store().templates;
    await store().updateTemplate("missing", { label: "x" });
    expect(errors).toHaveBeenCalledWith("Template with id missing not found");
    expect(store().templates).toBe(before);
  });

  it("refuses a system template before the database, and deletes a custom one with its marglets", async () => {
    await store().init();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const calls = fake.calls.length;
    await expect(store().deleteTemplate("core_summary")).rejects.toThrow(
      "System templates cannot be deleted",
    );
    expect(warn).toHaveBeenCalledWith("Cannot delete system template");
    expect(fake.calls.length).toBe(calls);

    await store().addTemplate(custom("Mine"));
    const id = find("Mine").id;
    await page.EntriesService.create({ id: ENTRY, title: "E" });
    for (const n of [1, 2]) {
      await window.electronAPI.marglets.create({
        id: `00000000-0000-4000-8000-00000000000${n}`,
        entryId: ENTRY,
        templateId: id,
        templateLabel: "Mine",
        templateIcon: "FileText",
        status: "done",
        result: "r",
      });
    }
    expect(await window.electronAPI.marglets.countByTemplateId(id)).toBe(2);
    await store().deleteTemplate(id);
    expect(labels()).toEqual(SYSTEM_LABELS);
    expect(await stored(id)).toBeNull();
    expect(await window.electronAPI.marglets.getByEntryId(ENTRY)).toEqual([]);
  });

  it("a failed operation leaves the list as it stands, with the changes other operations made", async () => {
    await store().init();
    await store().addTemplate(custom("Keep"));
    refuse("INSERT", "NEW.label = 'Broken'");
    refuse("UPDATE", "NEW.label = 'Renamed'");
    refuse("DELETE", "OLD.label = 'Keep'");

    // The failing addition starts first and fails after the other one has finished: it must not
    // take that one's template away.
    const create = window.electronAPI.templates.create;
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    vi.spyOn(window.electronAPI.templates, "create").mockImplementation(async (template) => {
      if (template.label === "Broken") await held;
      return create(template);
    });
    const broken = store().addTemplate(custom("Broken"));
    await store().addTemplate(custom("Fine"));
    release();
    await expect(broken).rejects.toThrow("disk I/O error");
    expect(labels().slice(0, 2)).toEqual(["Fine", "Keep"]);
    expect(errors).toHaveBeenCalledWith("Failed to create template:", expect.anything());

    const keep = find("Keep").id;
    await expect(store().updateTemplate(keep, { label: "Renamed" })).rejects.toThrow(
      "disk I/O error",
    );
    await expect(store().deleteTemplate(keep)).rejects.toThrow("disk I/O error");
    await expect(store().duplicateTemplate(find("Fine").id)).resolves.toBeUndefined();
    refuse("INSERT", "NEW.label LIKE '% (Copy)'");
    await expect(store().duplicateTemplate(keep)).rejects.toThrow("disk I/O error");
    expect(labels().slice(0, 3)).toEqual(["Fine", "Fine (Copy)", "Keep"]);
    for (const text of ["update", "delete", "duplicate"]) {
      expect(errors).toHaveBeenCalledWith(`Failed to ${text} template:`, expect.anything());
    }
  });
});
