import { getSetting, setSetting } from "../api";
import { detectLanguage } from "../i18n";

interface Catalogue {
  readonly language: string;
  changeLanguage(language: string): Promise<unknown>;
}

/**
 * Brings the catalogue to the user's stored language. The first start stores
 * the language the pages started in, so the core (notifications) and later
 * starts agree with what the user saw. A stored language the pages have no
 * texts for is used as it is (texts fall back to English) and left stored, in
 * case a later version has texts for it. Never fails: without the host the
 * pages stay in the language they started in.
 */
export async function settleLanguage(catalogue: Catalogue): Promise<void> {
  try {
    const detected = detectLanguage(catalogue.language);
    const stored = await getSetting("language");
    const missing = stored === null || stored === undefined || stored === "";
    const use = missing ? detected : stored;
    if (missing) {
      // Not waited for: the pages need not wait on the write.
      setSetting("language", detected).catch(() => undefined);
    }
    if (catalogue.language !== use) await catalogue.changeLanguage(use);
  } catch {
    // Stay in the language the pages started in.
  }
}
