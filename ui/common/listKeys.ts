// Which option of an open drop-down list a key makes the active one: the
// arrows step over options that cannot be chosen, Home and End go to the
// first and last that can, and typed letters go to the next option whose
// label starts with them.

export interface ListOption {
  value: string;
  label: string;
  disabled?: boolean;
}

/** The keys that move the active option, and how far a page goes. */
const PAGE = 10;

/** The nearest option from `from` in the direction of `step` that can be chosen, or `from`. */
function stepTo(options: readonly ListOption[], from: number, step: 1 | -1, count = 1): number {
  let found = from;
  let left = count;
  for (let at = from + step; at >= 0 && at < options.length && left > 0; at += step) {
    if (options[at]?.disabled) continue;
    found = at;
    left -= 1;
  }
  return found;
}

/** The active option after a key; null when the key does not move it. */
export function activeAfterKey(options: readonly ListOption[], active: number, key: string): number | null {
  switch (key) {
    case "ArrowDown":
      return stepTo(options, active, 1);
    case "ArrowUp":
      return stepTo(options, active, -1);
    case "PageDown":
      return stepTo(options, active, 1, PAGE);
    case "PageUp":
      return stepTo(options, active, -1, PAGE);
    case "Home":
      return stepTo(options, -1, 1);
    case "End":
      return stepTo(options, options.length, -1);
    default:
      return null;
  }
}

/**
 * The option the typed text leads to: the next one after `active` whose label
 * starts with it, ignoring case, else -1. A text that is one letter typed
 * again steps through the options with that letter.
 */
export function typeAheadMatch(options: readonly ListOption[], active: number, typed: string): number {
  const text = typed.toLocaleLowerCase();
  const repeated = [...text].every((letter) => letter === text[0]);
  const wanted = repeated ? (text[0] ?? "") : text;
  // A text still being typed may match the active option itself.
  const start = repeated ? active + 1 : Math.max(active, 0);
  for (let offset = 0; offset < options.length; offset += 1) {
    const at = (start + offset) % options.length;
    const option = options[at];
    if (option && !option.disabled && option.label.toLocaleLowerCase().startsWith(wanted)) return at;
  }
  return -1;
}

/** Where an opened list starts: the chosen option, else the first that can be chosen. */
export function initialActive(options: readonly ListOption[], value: string): number {
  const chosen = options.findIndex((option) => option.value === value && !option.disabled);
  return chosen >= 0 ? chosen : stepTo(options, -1, 1);
}
