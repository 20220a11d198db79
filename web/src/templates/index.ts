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
export { TemplatesPage, filterTemplateList, deleteTemplateText } from "./TemplatesPage";
export { TemplateEditorPage } from "./TemplateEditorPage";
export { TemplatePicker, filterTemplates, type TemplatePickerProps } from "./TemplatePicker";
