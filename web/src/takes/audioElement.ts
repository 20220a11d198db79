/** The media element behind the entry page's player (a module of its own so tests can stand in). */
export function createAudioElement(): HTMLAudioElement {
  return new Audio();
}
