// Names as users type them can be very long, hold emoji, or hold marks that
// turn the text right to left. Where a name sits alone the element cuts it
// with an ellipsis; set into a sentence, it is shortened here.

/** The most characters of a name set into a sentence, its ellipsis included. */
export const SENTENCE_NAME_MAX = 60;

const FIRST_STRONG_ISOLATE = "\u2068";
const POP_DIRECTIONAL_ISOLATE = "\u2069";
// Right-to-left letters and the marks, embeddings, overrides and isolates
// that change the direction of what follows them.
const TURNS_DIRECTION =
  /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFE\u200E\u200F\u202A-\u202E\u2066-\u2069\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u;

function characters(text: string): string[] {
  // Whole characters as seen: an emoji with its modifiers is never split.
  if (typeof Intl !== "undefined" && "Segmenter" in Intl) {
    return Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text), (s) => s.segment);
  }
  return Array.from(text);
}

/**
 * A name for a sentence: cut to `max` characters with an ellipsis when
 * longer; a name that can turn the direction of text is isolated, so that it
 * cannot reorder the words around it (other names stay as typed).
 */
export function nameInSentence(name: string, max = SENTENCE_NAME_MAX): string {
  const parts = characters(name);
  const shown = parts.length > max ? `${parts.slice(0, max - 1).join("")}…` : name;
  return TURNS_DIRECTION.test(shown) ? `${FIRST_STRONG_ISOLATE}${shown}${POP_DIRECTIONAL_ISOLATE}` : shown;
}
