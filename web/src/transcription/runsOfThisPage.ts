// Entries whose transcription began in this page load. Any other entry still marked "processing" was
// left so by a run that died with the program (or with an earlier page): no event will ever end it.
const startedHere = new Set<string>();

/** Marks an entry's run as this page load's, before its entry or its run is written. */
export function claimTranscriptionRun(entryId: string): void {
  startedHere.add(entryId);
}

export function isTranscriptionRunOfThisPage(entryId: string): boolean {
  return startedHere.has(entryId);
}
