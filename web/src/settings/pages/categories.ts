import { Bot, Mic, Settings, type LucideIcon } from "lucide-react";

export interface SettingsCategory {
  id: string;
  name: string;
  icon: LucideIcon;
  path: string;
}

export const SETTINGS_CATEGORIES: readonly SettingsCategory[] = [
  { id: "general", name: "General", icon: Settings, path: "/settings/general" },
  {
    id: "audio-transcription",
    name: "Audio & Transcription",
    icon: Mic,
    path: "/settings/audio-transcription",
  },
  { id: "models", name: "AI Models & Keys", icon: Bot, path: "/settings/models" },
];
