import { getSetting } from "../api";
import { applyTheme, THEMES } from "./themes";

/**
 * Puts the stored theme into effect before the first draw, so a page never
 * opens in the default colours and switches a moment later. A missing,
 * unknown or unreadable setting leaves the default. Never fails.
 */
export async function settleTheme(): Promise<void> {
  try {
    const stored = await getSetting("theme");
    const known = THEMES.find((theme) => theme.id === stored);
    if (known) applyTheme(known.id);
  } catch {
    // The default theme.
  }
}
