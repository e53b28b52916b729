// The maker's web site, a build setting: DOVEX_SITE_URL when the pages are
// built, else a placeholder on the reserved ".invalid" domain, so a
// development build never sends anyone to a real site.
declare const __DOVEX_SITE__: string;

export const MAKER_SITE = __DOVEX_SITE__.replace(/\/+$/, "");

/** The address of a page of the maker's site, from its path ("/en/manual/"). */
export function makerPage(path: string): string {
  return `${MAKER_SITE}${path}`;
}
