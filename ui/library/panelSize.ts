/**
 * A stored panel size: the leading integer of the text (as parseInt reads it,
 * so "250px" is 250), or null when there is none or it lies outside the bounds.
 */
export function storedPanelSize(text: string | null, min: number, max: number): number | null {
  if (text === null) return null;
  const size = Number.parseInt(text, 10);
  if (Number.isNaN(size) || size < min || size > max) return null;
  return size;
}

export function clampSize(size: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, size));
}
