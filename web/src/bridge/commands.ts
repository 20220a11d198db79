// The native commands the page calls, each with its arguments and its answer: the one list every
// `invoke` is checked against. A native test holds it against the program: the program's own table has
// exactly these names, and each plugin command here is granted to the page and taken by its plugin.

/** Bytes an answer left with the shell (`keepBytes`), named by their token. */
export type PlacedBytes = MargletsPlacedBytes;

/** No arguments: the command is called by its name alone. `void` answers: native resolves null. */
type None = undefined;

declare const shape: unique symbol;
/** A command's arguments and answer, known to the compiler only. */
interface Command<A, R> {
  readonly [shape]?: (args: A) => R;
}
const command = <A, R>(): Command<A, R> => ({});

export type ModelKind = "whisper" | "llm";
export type FileKind = "temp" | "entry";

/** `models_get_status`: `size` only when the model file is a regular file. */
export interface ModelFileStatus {
  downloaded: boolean;
  size?: number;
}

/** A model file in the local models folder. */
export interface LocalLlmFile {
  file: string;
  sizeBytes: number;
}

/** The local model server's status as the native side reports it. */
export interface LocalLlmServerStatus {
  status: "idle" | "starting" | "running" | "error";
  url: string | null;
  modelFile: string | null;
  error: string | null;
}

/** A recording saved as a 16 kHz mono WAV take, with its length. */
export interface SavedRecording {
  filePath: string;
  durationSec: number;
}

export interface MicrophoneAccessResult {
  granted: boolean;
  status: "granted" | "denied" | "restricted" | "unknown";
  message?: string;
}

/** `files_stat_entry_audio`: the size only when the take exists. */
export interface EntryAudioStat {
  exists: boolean;
  sizeBytes?: number;
}

/** What `execute` of the SQL plugin answers. */
export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** What `select` answers with `rowMode: "array"`: values in select-list order, no name merged. */
export interface ArrayRows {
  columns: string[];
  rows: unknown[][];
}

/** Rows as objects keyed by column name, or as arrays with `rowMode: "array"`. */
export type SelectRows = Record<string, unknown>[] | ArrayRows;

/** The answer of `plugin:http|fetch_send`. */
export interface FetchHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

/** The answer of `plugin:http|fetch_read_body`: a small chunk comes as numbers, a large one as bytes. */
export type BodyPart = { chunk: Uint8Array | number[]; done: false } | { done: true };

export interface FileDialogOptions {
  title?: string;
  filters?: { name: string; extensions: string[] }[];
  multiple?: boolean;
  directory?: boolean;
}

/** The chosen path, the chosen paths (`multiple`), or null when the dialog was cancelled. */
export type DialogAnswer = string | string[] | null;

export type UpdateCheckAnswer =
  | { configured: false }
  | { configured: true; available: false }
  | {
      configured: true;
      available: true;
      rid: number;
      version: string;
      currentVersion: string;
      date: string | null;
      body: string | null;
    };

type Kind = { kind: ModelKind; modelId: string };
type EntryFile = { entryId: string; filename: string };
/** The bytes of an answer, or the shell's handle to them with `keepBytes`. */
type AudioBytes = Uint8Array | PlacedBytes;

export const nativeCommands = {
  // The data folder and the program
  db_url: command<None, string>(),
  user_data_dir: command<None, string>(),
  data_folder_writable: command<None, boolean>(),
  app_show_logs_in_finder: command<None, string>(),
  app_quit_ready: command<{ id: number; unsaved: string[] }, void>(),
  system_get_memory_gb: command<None, number>(),
  system_get_free_memory_gb: command<None, number>(),
  permissions_request_microphone: command<None, MicrophoneAccessResult>(),
  secrets_encrypt: command<{ value: string }, string>(),
  secrets_decrypt: command<{ payload: string }, unknown>(),
  secrets_is_available: command<None, boolean>(),

  // Audio files
  files_save_temp_audio: command<{ bytes: Uint8Array; extension: string }, string>(),
  files_delete_temp_audio: command<{ filePath: string }, boolean>(),
  files_temp_audio_exists: command<{ filePath: string }, boolean>(),
  files_read_temp_audio: command<{ filePath: string }, AudioBytes>(),
  files_save_recording_wav: command<
    { bytes: Uint8Array; trimEndSeconds: number },
    SavedRecording
  >(),
  files_ensure_entry_dir: command<{ entryId: string }, string>(),
  files_list_entry_wav_files: command<{ entryId: string }, string[]>(),
  files_delete_entry_audio: command<{ audioPath: string }, boolean>(),
  files_delete_entry_dir: command<{ entryId: string }, boolean>(),
  files_move_temp_into_entry: command<EntryFile & { tempPath: string }, string>(),
  files_copy_into_entry: command<EntryFile & { sourcePath: string }, string>(),
  files_stat_entry_audio: command<{ audioPath: string }, EntryAudioStat>(),
  files_read_entry_audio: command<{ audioPath: string }, AudioBytes>(),
  files_save_text_file: command<
    { title?: string; defaultPath?: string; contents: string },
    string | null
  >(),

  // Transcription
  transcribe_run: command<
    {
      entryId: string;
      fileKind: FileKind;
      path: string;
      modelPath: string;
      language: string | null;
      threads: number;
      fileId?: string;
    },
    null
  >(),
  transcribe_convert_to_wav: command<{ fileKind: FileKind; path: string }, string>(),
  transcribe_cleanup_temp: command<{ path: string }, void>(),

  // Models and the local model server
  models_download: command<
    Kind & { url: string; requiredBytes: number | null; name: string; size: string },
    null
  >(),
  models_download_cancel: command<Kind, void>(),
  models_get_status: command<Kind, ModelFileStatus>(),
  models_list_local_llm_files: command<None, LocalLlmFile[]>(),
  models_has_any_whisper: command<None, boolean>(),
  models_resolve_whisper_path: command<
    { modelId: string; explicitPath: string | null },
    string | null
  >(),
  models_delete: command<Kind, void>(),
  models_free_disk_bytes: command<None, number>(),
  local_llm_resolve_model_file: command<
    { modelFile: string | null; configuredModelFile: string | null },
    string
  >(),
  local_llm_ensure_running: command<{ modelFile: string }, LocalLlmServerStatus>(),
  local_llm_restart: command<{ modelFile: string | null }, LocalLlmServerStatus>(),
  local_llm_status: command<None, LocalLlmServerStatus>(),
  local_llm_stop: command<None, LocalLlmServerStatus>(),

  // Test builds only
  test_sleep: command<{ ms: number }, void>(),
  test_activate_menu: command<{ id: string }, void>(),
  test_catalogue_override: command<None, unknown>(),

  // The shell's plugins
  "plugin:sql|load": command<{ db: string }, string>(),
  "plugin:sql|execute": command<
    { db: string; query: string; values: readonly unknown[] },
    QueryResult
  >(),
  "plugin:sql|select": command<
    { db: string; query: string; values: readonly unknown[]; rowMode?: "array" },
    SelectRows
  >(),
  "plugin:sql|close": command<{ db: string }, boolean>(),
  "plugin:http|fetch": command<{ clientConfig: Record<string, unknown> }, number>(),
  "plugin:http|fetch_send": command<{ rid: number }, FetchHead>(),
  "plugin:http|fetch_read_body": command<{ rid: number }, BodyPart>(),
  "plugin:http|fetch_cancel": command<{ rid: number }, void>(),
  "plugin:http|fetch_cancel_body": command<{ rid: number }, void>(),
  "plugin:dialog|open": command<{ options: FileDialogOptions }, DialogAnswer>(),
  "plugin:opener|open_url": command<{ url: string }, void>(),
  "plugin:clipboard-manager|write_text": command<{ text: string }, void>(),
  "plugin:window|set_theme": command<{ theme: "light" | "dark" | null }, void>(),
  "plugin:os|platform": command<None, string>(),
  "plugin:os|arch": command<None, string>(),
  "plugin:app|version": command<None, string>(),
  "plugin:process|restart": command<None, void>(),
  "plugin:updater|check": command<None, UpdateCheckAnswer>(),
  "plugin:updater|download": command<{ rid: number }, void>(),
  "plugin:updater|install": command<{ rid: number }, void>(),
  "plugin:log|log": command<{ level: "error" | "warn" | "info"; message: string }, void>(),
  "plugin:analytics|track_event": command<{ name: string; props: Record<string, unknown> }, null>(),
} as const;

export type CommandName = keyof typeof nativeCommands;

/** Kinds native gives beside the text of the failures callers branch on (see `CommandError`). */
export const failureKinds = {
  /** `models_download`: the download was cancelled ("Download cancelled"). */
  downloadCancelled: "download_cancelled",
  /** `files_save_recording_wav`: the recorded bytes are no recording ("Failed to process recording: …"). */
  recordingUnreadable: "recording_unreadable",
} as const;

type ShapeOf<K extends CommandName> = NonNullable<(typeof nativeCommands)[K][typeof shape]>;
export type CommandArgs<K extends CommandName> = Parameters<ShapeOf<K>>[0];
export type CommandResult<K extends CommandName> = ReturnType<ShapeOf<K>>;
