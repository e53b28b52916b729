// What counts as a number in a number field: exactly what the core converts
// when a run starts, so a value the page lets through reaches the script as a
// number. JavaScript's Number() reads more ("0x10", "0b1", "Infinity", a
// blank text as 0) and so must not decide it.

// The white space the core trims: Unicode's White_Space characters. Not
// String.prototype.trim, which also takes U+FEFF and leaves U+0085.
const WHITE_SPACE =
  "\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000";

function trimWhiteSpace(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && WHITE_SPACE.includes(text[start] as string)) start++;
  while (end > start && WHITE_SPACE.includes(text[end - 1] as string)) end--;
  return text.slice(start, end);
}

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const INTEGER = /^[+-]?\d+$/;
const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;
const TWO_TO_THE_63 = 2 ** 63;

/** A finite decimal number; none for a text that rounds to zero from a value that is not zero. */
function readDecimal(text: string): number | null {
  if (!DECIMAL.test(text)) return null;
  const value = Number(text);
  if (!Number.isFinite(value)) return null;
  const mantissa = text.split(/[eE]/)[0] as string;
  if (value === 0 && /[1-9]/.test(mantissa)) return null;
  return value;
}

/**
 * The number a typed text stands for, or null when it is none: trimmed, then
 * decimal digits with an optional sign, point and exponent ("1e3", ".5",
 * "+5"). A field of whole numbers takes a whole value a 64-bit integer holds
 * ("12.0" and "1e3" included).
 */
export function readNumberText(text: string, integerOnly: boolean): number | null {
  const trimmed = trimWhiteSpace(text);
  if (!integerOnly) return readDecimal(trimmed);
  if (INTEGER.test(trimmed)) {
    const whole = BigInt(trimmed);
    return whole >= INT64_MIN && whole <= INT64_MAX ? Number(whole) : null;
  }
  const value = readDecimal(trimmed);
  if (value === null || !Number.isInteger(value) || value < -TWO_TO_THE_63 || value >= TWO_TO_THE_63) return null;
  return value;
}
