import { invoke, type DialogAnswer } from "../bridge";
import { encodeWav } from "../capture";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface SelectFileOptions {
  title?: string;
  filters?: FileFilter[];
}

export interface SaveTextFileRequest {
  title?: string;
  defaultPath?: string;
  contents: string;
}

const AUDIO_FILTER: FileFilter = {
  name: "Audio Files",
  extensions: ["wav", "mp3", "m4a", "aac", "ogg", "flac", "webm"],
};

function openDialog(options: {
  title: string;
  filters?: FileFilter[];
  multiple: boolean;
}): Promise<DialogAnswer> {
  return invoke("plugin:dialog|open", { options: { ...options, directory: false } });
}

/** The bytes of a binary value, without a copy: the bridge hands them over as bytes. */
function bytesOf(data: ArrayBuffer | ArrayBufferView): Uint8Array {
  return ArrayBuffer.isView(data)
    ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
    : new Uint8Array(data);
}

function saveTempAudio(bytes: Uint8Array, extension: string): Promise<string> {
  return invoke("files_save_temp_audio", { bytes, extension });
}

export function createFilesApi() {
  return {
    saveAudio: async (data: ArrayBuffer | ArrayBufferView) => saveTempAudio(bytesOf(data), "webm"),
    saveAudioWav: async (samples: ArrayLike<number>, sampleRate: number) =>
      saveTempAudio(encodeWav(samples, sampleRate), "wav"),
    /**
     * Saves the recorder's own bytes (any container) as a temporary 16 kHz mono WAV recording, decoded
     * natively: the page never holds the decoded samples. `trimEndSeconds` is cut from the end.
     */
    saveRecordingWav: (data: ArrayBuffer | ArrayBufferView, trimEndSeconds = 0) =>
      invoke("files_save_recording_wav", { bytes: bytesOf(data), trimEndSeconds }),
    deleteTempAudio: (filePath: string) => invoke("files_delete_temp_audio", { filePath }),
    selectFile: async (options?: SelectFileOptions): Promise<string | null> => {
      const answer = await openDialog({
        title: options?.title || "Select File",
        ...(options?.filters ? { filters: options.filters } : {}),
        multiple: false,
      });
      return typeof answer === "string" ? answer : null;
    },
    selectAudioFiles: async (): Promise<string[]> => {
      const answer = await openDialog({
        title: "Import Audio",
        filters: [AUDIO_FILTER],
        multiple: true,
      });
      if (typeof answer === "string") return [answer];
      return Array.isArray(answer) ? answer : [];
    },
    saveTextFile: ({ title, defaultPath, contents }: SaveTextFileRequest) =>
      invoke("files_save_text_file", { title, defaultPath, contents }),
  };
}

export type FilesApi = ReturnType<typeof createFilesApi>;
