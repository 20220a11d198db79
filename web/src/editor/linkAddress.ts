const KEPT_SCHEME = /^(?:https?:\/\/|mailto:)/i;

/** The address a typed link text stands for: null when blank, "https://" added when no known scheme starts it. */
export function linkAddressFromInput(input: string): string | null {
  const text = input.trim();
  if (!text) return null;
  return KEPT_SCHEME.test(text) ? text : `https://${text}`;
}

/** The preview's label: the first 30 characters and "..." when the address is longer. */
export function shortLinkLabel(href: string): string {
  return href.length > 30 ? `${href.slice(0, 30)}...` : href;
}
