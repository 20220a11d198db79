export interface TemplateSection {
  id: string;
  title: string;
  instruction: string;
}

export interface Template {
  id: string;
  label: string;
  description?: string;
  icon: string;
  isSystem: boolean;
  context: string;
  sections: TemplateSection[];
  /** Milliseconds since the epoch. */
  lastModified: number;
}
