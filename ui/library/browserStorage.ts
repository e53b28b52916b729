// The library's choices in the web view's local storage. Storage can be
// unavailable (blocked or full); the choices are a convenience, so a failed
// read gives null and a failed write keeps the choice for this session only.

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores the value, or removes the key for null. */
export function writeStored(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Kept for this session only.
  }
}
