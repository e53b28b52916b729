/** A stored instant in the interface language's date and time; "—" for none, the text itself when unreadable. */
export function formatDateTime(text: string | null | undefined, language: string): string {
  if (!text) return "—";
  try {
    const date = new Date(text);
    if (Number.isNaN(date.getTime())) return text;
    return date.toLocaleString(language.startsWith("ja") ? "ja" : "en");
  } catch {
    return text;
  }
}
