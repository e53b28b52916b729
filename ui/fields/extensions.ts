// A field's accepted extensions are stored as the user typed them ("xlsx, .CSV");
// every comparison goes through the normalised list so case and dots never matter.

/** The extensions of a stored list: lower case, without dots, empty parts dropped. */
export function parseExtensions(text: string | null | undefined): string[] {
  if (!text) return [];
  return text
    .split(",")
    .map((part) => {
      const trimmed = part.trim();
      return (trimmed.startsWith(".") ? trimmed.slice(1) : trimmed).toLowerCase();
    })
    .filter((extension) => extension !== "");
}

/**
 * Whether a path's extension is in the list. An empty list accepts everything;
 * a path without a dot is compared as a whole, so it fails any real list.
 */
export function extensionMatches(path: string, extensions: string[]): boolean {
  if (extensions.length === 0) return true;
  const dot = path.lastIndexOf(".");
  const extension = (dot === -1 ? path : path.slice(dot + 1)).toLowerCase();
  return extensions.includes(extension);
}

export function pathMatchesExtensions(path: string, extensionsText: string | null | undefined): boolean {
  return extensionMatches(path, parseExtensions(extensionsText));
}
