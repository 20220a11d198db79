import { mediaUrl } from "../bridge";
import { importFile, stageRecording } from "../capture/takeFiles";
import {
  AudioFilesService,
  assertValidEntryId,
  normalizeEntryAudioPath,
  type AudioFileFields,
  type SegmentInput,
} from "../data/services";

const AUDIO_URL_PREFIX = "marglets-audio://audio/";

/** The address the page plays a take from, or null when there is no such take. */
async function resolveFileUrl(fileId: string): Promise<string | null> {
  const row = await AudioFilesService.getAudioFileById(fileId);
  if (!row) return null;
  const path = normalizeEntryAudioPath(row.path, row.entryId);
  const encoded = path.slice(2).split("/").map(encodeURIComponent).join("/");
  // The web view's media player cannot load the custom scheme on every platform.
  return mediaUrl(AUDIO_URL_PREFIX + encoded);
}

export function createAudioApi() {
  return {
    addFile: async (entryId: string, fields: AudioFileFields) => {
      assertValidEntryId(entryId);
      return AudioFilesService.addAudioFile(entryId, fields);
    },
    getFilesForEntry: async (entryId: string) => {
      assertValidEntryId(entryId);
      return AudioFilesService.getAudioFilesForEntry(entryId);
    },
    deleteFile: (fileId: string) => AudioFilesService.deleteAudioFile(fileId),
    deleteFilePhysically: (fileId: string) => AudioFilesService.deleteAudioFilePhysically(fileId),
    addSegments: (fileId: string, segments: readonly SegmentInput[]) =>
      AudioFilesService.addSegments(
        fileId,
        segments.map(({ start, end, text }) => ({ start, end, text })),
      ),
    getSegmentsForFile: (fileId: string) => AudioFilesService.getSegmentsForFile(fileId),
    getSegmentsForEntry: async (entryId: string) => {
      assertValidEntryId(entryId);
      return AudioFilesService.getSegmentsForEntry(entryId);
    },
    regenerateCache: async (entryId: string) => {
      assertValidEntryId(entryId);
      return AudioFilesService.regenerateRawTextCache(entryId);
    },
    calculateTotalDuration: async (entryId: string) => {
      assertValidEntryId(entryId);
      return AudioFilesService.calculateTotalDuration(entryId);
    },
    stageRecording,
    resolveFileUrl,
    importFile,
  };
}

export type AudioApi = ReturnType<typeof createAudioApi>;
