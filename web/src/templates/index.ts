import { lazy } from "react";
export { SYSTEM_TEMPLATES } from "../data/systemTemplates";
export type { Template, TemplateSection } from "../data/templateTypes";
export { TEMPLATE_ICONS, getTemplateIcon, TemplateIconTile } from "./icons";
export {
  useTemplatesStore,
  sortTemplates,
  type NewTemplateInput,
  type TemplateChanges,
  type TemplatesState,
} from "./store";
// The pages load when first opened: the picker and the store are all the first screen needs.
export const TemplatesPage = lazy(() =>
  import("./TemplatesPage").then((m) => ({ default: m.TemplatesPage })),
);
export const TemplateEditorPage = lazy(() =>
  import("./TemplateEditorPage").then((m) => ({ default: m.TemplateEditorPage })),
);
export { TemplatePicker, filterTemplates, type TemplatePickerProps } from "./TemplatePicker";
