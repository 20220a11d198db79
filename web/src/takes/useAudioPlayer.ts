// The entry page's one audio player: which take is loaded, where it is, whether it plays.
import { useCallback, useEffect, useRef, useState } from "react";
import { createAudioElement } from "./audioElement";

export interface AudioPlayer {
  activeFileId: string | null;
  currentTime: number;
  isPlaying: boolean;
  play(fileId: string): void;
  pause(): void;
  seek(fileId: string, seconds: number): void;
  stop(): void;
}

// HTMLMediaElement.HAVE_METADATA, without needing the DOM's constants.
const HAVE_METADATA = 1;

export function useAudioPlayer(): AudioPlayer {
  const [activeFileId, setActiveFileId] = useState<string | null>(null);
  const [currentTime, setCurrentTime] = useState(0);
  const [isPlaying, setIsPlaying] = useState(false);
  const elementRef = useRef<HTMLAudioElement | null>(null);
  const detachRef = useRef<(() => void) | null>(null);
  const activeRef = useRef<string | null>(null);
  // The take whose address the element holds; differs from the active take while that one's loads.
  const loadedRef = useRef<string | null>(null);
  const urlCache = useRef(new Map<string, string>());
  // Each seek that loads a take counts up, so an address that arrives late is dropped.
  const loadCount = useRef(0);

  const element = useCallback((): HTMLAudioElement => {
    if (elementRef.current) return elementRef.current;
    const audio = createAudioElement();
    const onTime = () =>
      setCurrentTime((previous) => (previous === audio.currentTime ? previous : audio.currentTime));
    const onPlay = () => setIsPlaying(true);
    const onPause = () => setIsPlaying(false);
    const onEnded = () => {
      setIsPlaying(false);
      audio.currentTime = 0;
      setCurrentTime(0);
    };
    const onError = () => {
      console.error("Audio playback error:", audio.error);
      setIsPlaying(false);
    };
    const listeners: [string, () => void][] = [
      ["timeupdate", onTime],
      ["play", onPlay],
      ["pause", onPause],
      ["ended", onEnded],
      ["error", onError],
    ];
    for (const [name, listener] of listeners) audio.addEventListener(name, listener);
    detachRef.current = () => {
      for (const [name, listener] of listeners) audio.removeEventListener(name, listener);
    };
    elementRef.current = audio;
    return audio;
  }, []);

  // A start waiting for the loaded take's metadata.
  const pendingStart = useRef<(() => void) | null>(null);

  const cancelPendingStart = useCallback(() => {
    if (pendingStart.current) {
      elementRef.current?.removeEventListener("loadedmetadata", pendingStart.current);
      pendingStart.current = null;
    }
  }, []);

  // Plays from `seconds`. A seek before the metadata is known can leave WebKit's player stuck at that
  // point while it reports playing, so a take whose address was just set waits for its metadata.
  const startAt = useCallback(
    (audio: HTMLAudioElement, seconds: number, fresh: boolean) => {
      cancelPendingStart();
      const begin = () => {
        audio.currentTime = seconds;
        audio.play()?.catch((error: unknown) => console.error("Audio play error:", error));
      };
      if (!fresh && audio.readyState >= HAVE_METADATA) {
        begin();
        return;
      }
      const load = loadCount.current;
      const onMetadata = () => {
        cancelPendingStart();
        if (load === loadCount.current) begin();
      };
      pendingStart.current = onMetadata;
      audio.addEventListener("loadedmetadata", onMetadata);
    },
    [cancelPendingStart],
  );

  const seek = useCallback(
    (fileId: string, seconds: number) => {
      const audio = element();
      if (loadedRef.current === fileId && audio.getAttribute("src")) {
        loadCount.current += 1;
        setCurrentTime(seconds);
        startAt(audio, seconds, false);
        return;
      }
      const load = ++loadCount.current;
      // The previous take must not go on playing under the new one's highlights.
      if (loadedRef.current !== null && loadedRef.current !== fileId) audio.pause();
      activeRef.current = fileId;
      setActiveFileId(fileId);
      setCurrentTime(seconds);
      // Never rejects: a take that cannot be found is logged and stays silent.
      void (async () => {
        let url = urlCache.current.get(fileId) ?? null;
        if (url === null) {
          try {
            url = await window.electronAPI.audio.resolveFileUrl(fileId);
          } catch (error) {
            console.error(`Could not resolve audio URL for file ${fileId}`, error);
            return;
          }
          if (url !== null) urlCache.current.set(fileId, url);
        }
        if (load !== loadCount.current) return;
        if (url === null) {
          console.error(`Could not resolve audio URL for file ${fileId}`);
          return;
        }
        audio.src = url;
        loadedRef.current = fileId;
        startAt(audio, seconds, true);
      })();
    },
    [element, startAt],
  );

  const play = useCallback((fileId: string) => seek(fileId, 0), [seek]);

  const pause = useCallback(() => {
    cancelPendingStart();
    elementRef.current?.pause();
  }, [cancelPendingStart]);

  const stop = useCallback(() => {
    loadCount.current += 1;
    cancelPendingStart();
    const audio = elementRef.current;
    if (audio) {
      audio.pause();
      audio.currentTime = 0;
      clearSource(audio);
    }
    activeRef.current = null;
    loadedRef.current = null;
    setActiveFileId(null);
    setCurrentTime(0);
  }, [cancelPendingStart]);

  useEffect(
    () => () => {
      loadCount.current += 1;
      cancelPendingStart();
      const audio = elementRef.current;
      if (!audio) return;
      detachRef.current?.();
      audio.pause();
      clearSource(audio);
      loadedRef.current = null;
      elementRef.current = null;
    },
    [cancelPendingStart],
  );

  return { activeFileId, currentTime, isPlaying, play, pause, seek, stop };
}

function clearSource(audio: HTMLAudioElement) {
  audio.removeAttribute("src");
  // Drops the loaded media; without a source nothing is fetched.
  audio.load();
}
