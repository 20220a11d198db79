import { describe, expect, it } from "vitest";
import { SYSTEM_TEMPLATES } from "../data/systemTemplates";
import { sortTemplates } from "./store";
import { filterTemplates } from "./TemplatePicker";
import { deleteTemplateText, filterTemplateList, type TemplateTab } from "./TemplatesPage";
import type { Template } from "../data/templateTypes";

const mine: Template = {
  id: "mine",
  label: "Zebra",
  icon: "FileText",
  isSystem: false,
  context: "",
  sections: [],
  lastModified: 0,
};
const all = sortTemplates([...SYSTEM_TEMPLATES, mine]);
const labels = (list: Template[]) => list.map((t) => t.label);

describe("the templates page's filter", () => {
  it.each([
    ["all", "", 8],
    ["all", "   ", 8],
    ["system", "", 7],
    ["custom", "", 1],
    ["custom", "meeting", 0],
    ["system", "MEETING", 1],
    ["all", "coaching", 4],
  ] as [TemplateTab, string, number][])("tab %s, search %j: %d", (tab, search, count) => {
    expect(filterTemplateList(all, tab, search)).toHaveLength(count);
  });

  it("matches the label or the description, and keeps the store's order", () => {
    expect(labels(filterTemplateList(all, "all", "KEY POINTS"))).toEqual(["Universal Summary"]);
    expect(labels(all).slice(0, 2)).toEqual(["Zebra", "Coaching Log & Reflection"]);
  });

  it("the picker matches label and description together", () => {
    expect(labels(filterTemplates(all, " meeting notes parse "))).toEqual(["Meeting Notes"]);
    expect(labels(filterTemplates(all, "zebra"))).toEqual(["Zebra"]);
    expect(filterTemplates(all, "")).toHaveLength(8);
  });
});

describe("the deletion question", () => {
  it.each([
    [1, "\u201cMine\u201d and the 1 marglet made with it will be deleted."],
    [3, "\u201cMine\u201d and the 3 marglets made with it will be deleted."],
  ])("%d marglet(s)", (count, text) => {
    expect(deleteTemplateText("Mine", count)).toBe(text);
  });
});
