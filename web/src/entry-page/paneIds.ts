// The Note/Transcript switch and the panes it shows name each other by these ids (one entry page at a time).
export const NOTE_TAB = "entry-tab-note";
export const NOTE_PANE = "entry-pane-note";
export const TRANSCRIPT_TAB = "entry-tab-transcript";
export const TRANSCRIPT_PANE = "entry-pane-transcript";
