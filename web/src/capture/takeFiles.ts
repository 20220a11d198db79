// Where a take's file goes: a recorded temporary take is moved into its entry, an outside audio file
// is copied in; each is recorded as a row with its size read from disk.
import { invoke } from "../bridge";
import { AudioFilesService, assertValidEntryId } from "../data/services";
import { generateUniqueAudioFilename, makeTakeName } from "./wav";

export const IMPORT_EXTENSIONS = [".wav", ".mp3", ".m4a", ".aac", ".ogg", ".flac", ".webm"];

export type { SavedRecording } from "../bridge";

export interface StagedRecording {
  fileId: string;
  filePath: string;
}

export type ImportFileResult =
  | { success: true; fileId: string; filePath: string; durationSec: number; sizeBytes: number }
  | { success: false; error: string };

const entryAudioPath = (entryId: string, filename: string) => `./entries/${entryId}/${filename}`;

async function statSize(audioPath: string): Promise<number> {
  const stat = await invoke("files_stat_entry_audio", { audioPath });
  return stat.sizeBytes!;
}

/** Lower-cased, from the last "." of the last path segment; "" when that segment has none. */
export function importExtension(sourcePath: string): string {
  const name = sourcePath.slice(sourcePath.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot).toLowerCase();
}

/** Moves a recorded temporary take into its entry and records it. Nothing is undone on failure. */
export async function stageRecording(
  entryId: string,
  tempPath: string,
  durationSec: number,
): Promise<StagedRecording> {
  assertValidEntryId(entryId);
  const duration =
    typeof durationSec === "number" && Number.isFinite(durationSec) && durationSec >= 0
      ? durationSec
      : 0;
  const existing = await invoke("files_list_entry_wav_files", { entryId });
  const filename = generateUniqueAudioFilename(existing);
  const path = entryAudioPath(entryId, filename);
  const filePath = await invoke("files_move_temp_into_entry", {
    tempPath,
    entryId,
    filename,
  });
  const { row } = await addTakeRow(entryId, path, duration);
  return { fileId: row.id, filePath };
}

/** Adds the row of a take that is now in the entry's folder, with its size read from disk. */
async function addTakeRow(entryId: string, path: string, durationSec: number) {
  const sizeBytes = await statSize(path);
  const row = await AudioFilesService.addAudioFile(entryId, {
    path,
    createdAt: new Date().toISOString(),
    durationSec,
    sizeBytes,
    isDeleted: false,
  });
  return { row, sizeBytes };
}

/** Copies an outside audio file into an entry; answers a result object and never rejects. */
export async function importFile(entryId: string, sourcePath: string): Promise<ImportFileResult> {
  try {
    assertValidEntryId(entryId);
    const extension = importExtension(sourcePath);
    if (!IMPORT_EXTENSIONS.includes(extension)) {
      return { success: false, error: `Unsupported format: ${extension}` };
    }
    const filename = makeTakeName(extension);
    const path = entryAudioPath(entryId, filename);
    const filePath = await invoke("files_copy_into_entry", {
      sourcePath,
      entryId,
      filename,
    });
    const { row, sizeBytes } = await addTakeRow(entryId, path, 0);
    return { success: true, fileId: row.id, filePath, durationSec: 0, sizeBytes };
  } catch (error) {
    console.error("Error importing audio file:", error);
    return { success: false, error: error instanceof Error ? error.message : "Import failed" };
  }
}
