import { makerPage } from "../makerSite";

/**
 * A legal document: its catalogue prefix and its number of sections. Section N
 * is "<prefix>.sN_heading" over "<prefix>.sN_body"; a document whose
 * catalogue has "<prefix>.lastUpdated" shows that date.
 */
export interface LegalDocumentSpec {
  prefix: "disclaimer" | "privacy" | "terms";
  sections: number;
}

export const DOCUMENTS = {
  disclaimer: { prefix: "disclaimer", sections: 5 },
  privacy: { prefix: "privacy", sections: 10 },
  terms: { prefix: "terms", sections: 15 },
} as const satisfies Record<string, LegalDocumentSpec>;

export type DocumentName = keyof typeof DOCUMENTS;

export type LegalLanguage = "en" | "ja";

/** The legal texts' language for an interface language: Japanese or English. */
export function legalLanguageOf(language: string | undefined): LegalLanguage {
  return language?.startsWith("ja") ? "ja" : "en";
}

/** The about view's links to the maker's site, in the order they are shown. */
export const LINKS = ["website", "manual", "scripts", "contact"] as const;
export type LinkKey = (typeof LINKS)[number];

const LINK_PATHS: Record<LinkKey, string> = {
  website: "/",
  manual: "/manual/",
  scripts: "/scripts/",
  contact: "/contact/",
};

/** The address of a link in the given language ("/en/manual/", "/ja/manual/"). */
export function linkAddress(link: LinkKey, language: LegalLanguage): string {
  return makerPage(`/${language}${LINK_PATHS[link]}`);
}
