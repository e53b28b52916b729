import i18next, { type ParseKeys } from "i18next";
import { initReactI18next } from "react-i18next";
import enLegal from "./en/legal";
import enPrompt from "./en/prompt";
import enUi from "./en/ui";
import jaLegal from "./ja/legal";
import jaPrompt from "./ja/prompt";
import jaUi from "./ja/ui";

export const resources = {
  en: { ui: enUi, legal: enLegal, prompt: enPrompt },
  ja: { ui: jaUi, legal: jaLegal, prompt: jaPrompt },
};

export type Language = keyof typeof resources;

type Namespace = keyof (typeof resources)["en"];

/** A key of a namespace's texts, as the English catalogue has them. */
export type TextKey<Ns extends Namespace = "ui"> = ParseKeys<Ns>;

/** The translation that pure modules take: keys of one namespace, values to fill in. */
export type Translate<Ns extends Namespace = "ui"> = (key: TextKey<Ns>, values?: Record<string, unknown>) => string;

/** The language the pages start in before the stored choice is known. */
export function detectLanguage(browserLanguage: string | undefined = navigator.language): Language {
  return browserLanguage?.toLowerCase().startsWith("ja") ? "ja" : "en";
}

/**
 * Prepares the catalogue. The texts are part of the page, so this finishes at
 * once and texts can be drawn right after it. Calling it again only switches
 * the language.
 */
export function initCatalogue(language: string = detectLanguage()) {
  if (i18next.isInitialized) {
    void i18next.changeLanguage(language);
    return i18next;
  }
  // Screen readers, hyphenation and the browser's choice of CJK glyphs follow
  // the document's language.
  i18next.on("languageChanged", (chosen) => {
    document.documentElement.lang = chosen;
  });
  void i18next.use(initReactI18next).init({
    resources,
    lng: language,
    fallbackLng: "en",
    ns: ["ui", "legal", "prompt"],
    defaultNS: "ui",
    initAsync: false,
    interpolation: {
      // React escapes what it draws; escaping here would show entities.
      escapeValue: false,
    },
    // A placeholder without a value stays as written, so a missing value is
    // visible instead of silently vanishing from the sentence.
    missingInterpolationHandler: (_text, match) => match[0],
  });
  return i18next;
}

export { i18next as catalogue };
