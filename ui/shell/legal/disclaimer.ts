// The first-start disclaimer is accepted once per disclaimer version: a new
// version tag asks again, whatever was accepted before.
export const DISCLAIMER_VERSION = "v1";
export const DISCLAIMER_KEY = `dovex:disclaimer-accepted-${DISCLAIMER_VERSION}`;

/** Accepted only when the web view's storage holds exactly "true". */
export function isDisclaimerAccepted(): boolean {
  try {
    return localStorage.getItem(DISCLAIMER_KEY) === "true";
  } catch {
    // Storage the web view refuses: ask again.
    return false;
  }
}

/** Remembers the acceptance; the key is never removed. */
export function rememberDisclaimerAccepted(): void {
  try {
    localStorage.setItem(DISCLAIMER_KEY, "true");
  } catch (error) {
    // Accepted for this session all the same; the next start asks again.
    console.error("Failed to remember the disclaimer:", error);
  }
}
