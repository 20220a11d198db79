// The one object through which the interface reaches commands, data services and shell facilities.
import { createAiApi, type AiApi } from "./ai";
import { createAppApi, createTelemetryApi, type AppApi, type TelemetryApi } from "./app";
import { createAudioApi, type AudioApi } from "./audio";
import { createEntriesApi, type EntriesApi } from "./entries";
import { createFilesApi, type FilesApi } from "./files";
import { createLocalLlmApi, type LocalLlmApi } from "./localLlm";
import { createMargletsApi, type MargletsApi } from "./marglets";
import { createMenuApi, type MenuApi } from "./menu";
import { createModelsApi, type ModelsApi } from "./models";
import { createOnboardingApi, type OnboardingApi } from "./onboarding";
import { createSettingsApi, type SettingsApi } from "./settings";
import {
  createPermissionsApi,
  createSystemApi,
  type PermissionsApi,
  type SystemApi,
} from "./system";
import { createTemplatesApi, type TemplatesApi } from "./templates";
import { createTranscriptionApi, type TranscriptionApi } from "./transcription";

export { listenNativeEvent, unlistenNativeEvent } from "../bridge/events";
export type { LayerCallback, LayerEvent } from "../bridge/events";
export type { ImportFileResult, StagedRecording } from "../capture";
export type { FileFilter, SaveTextFileRequest, SelectFileOptions } from "./files";
export type { MicrophoneAccessResult } from "./system";
export type { ThemeMode } from "./app";
export type {
  TranscriptionEvent,
  TranscriptionListener,
  TranscriptionResult,
  TranscriptionRunOptions,
  TranscriptSegment,
} from "./transcription";
export type {
  AiApi,
  AppApi,
  AudioApi,
  EntriesApi,
  FilesApi,
  LocalLlmApi,
  MargletsApi,
  MenuApi,
  ModelsApi,
  OnboardingApi,
  PermissionsApi,
  SettingsApi,
  SystemApi,
  TelemetryApi,
  TemplatesApi,
  TranscriptionApi,
};

/** The layer object, one namespace per implementer; each namespace's members live in its file. */
export interface ElectronAPI {
  entries: EntriesApi;
  audio: AudioApi;
  settings: SettingsApi;
  ai: AiApi;
  transcription: TranscriptionApi;
  files: FilesApi;
  models: ModelsApi;
  localLlm: LocalLlmApi;
  onboarding: OnboardingApi;
  templates: TemplatesApi;
  marglets: MargletsApi;
  telemetry: TelemetryApi;
  app: AppApi;
  system: SystemApi;
  permissions: PermissionsApi;
  menu: MenuApi;
}

declare global {
  interface Window {
    /** Installed at boot, before any page module renders. */
    electronAPI: ElectronAPI;
  }
}

let layer: ElectronAPI | undefined;

function createLayer(): ElectronAPI {
  return {
    entries: createEntriesApi(),
    audio: createAudioApi(),
    settings: createSettingsApi(),
    ai: createAiApi(),
    transcription: createTranscriptionApi(),
    files: createFilesApi(),
    models: createModelsApi(),
    localLlm: createLocalLlmApi(),
    onboarding: createOnboardingApi(),
    templates: createTemplatesApi(),
    marglets: createMargletsApi(),
    telemetry: createTelemetryApi(),
    app: createAppApi(),
    system: createSystemApi(),
    permissions: createPermissionsApi(),
    menu: createMenuApi(),
  };
}

/** Sets `window.electronAPI`; calling it again sets the same object. */
export function installCompatibilityLayer(): ElectronAPI {
  layer ??= createLayer();
  window.electronAPI = layer;
  return layer;
}
