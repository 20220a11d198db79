// Read-only fields stay legible rather than fading like a disabled control.
export const READ_ONLY = "disabled:cursor-default disabled:opacity-100";
