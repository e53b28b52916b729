import { useTranslation } from "react-i18next";
import type { TextKey } from "../../i18n";
import { type LegalDocumentSpec, legalLanguageOf, linkAddress } from "./documents";

// Texts of the "legal" namespace in a language of their own, which may differ
// from the interface's; the contact sections name the maker's contact page.
function useLegalTexts(language: string) {
  const { i18n } = useTranslation("legal");
  const t = i18n.getFixedT(language, "legal");
  const contact = linkAddress("contact", legalLanguageOf(language));
  // A document's keys are formed from its prefix and section number; the
  // legal tests show every section of each.
  return (key: string) => t(key as TextKey<"legal">, { contact });
}

/** A document's numbered sections, each its heading over its body. */
export function Sections({ document, language }: { document: LegalDocumentSpec; language: string }) {
  const text = useLegalTexts(language);
  return (
    <>
      {Array.from({ length: document.sections }, (_, index) => {
        const section = `${document.prefix}.s${index + 1}`;
        return (
          <section key={section} className="flex flex-col gap-1">
            <h3 className="text-[13px] font-semibold text-foreground">{text(`${section}_heading`)}</h3>
            <p className="text-xs leading-relaxed whitespace-pre-line text-foreground-muted">
              {text(`${section}_body`)}
            </p>
          </section>
        );
      })}
    </>
  );
}

/**
 * A legal document in the language chosen for it: a note when that is not
 * the authoritative English, the date of its last change when it has one,
 * then its sections.
 */
export function LegalDocument({ document, language }: { document: LegalDocumentSpec; language: string }) {
  const text = useLegalTexts(language);
  const dateKey = `${document.prefix}.lastUpdated`;
  // A lookup that answers its own key found no text: the document has no date.
  const date = text(dateKey);
  return (
    <div className="flex flex-col gap-4">
      {language !== "en" && (
        <p className="rounded-md bg-kanagawa-red/10 px-3 py-2 text-xs text-kanagawa-red">
          {text("about.referenceNote")}
        </p>
      )}
      {date !== dateKey && <p className="text-[11px] text-foreground-subtle">Last updated: {date}</p>}
      <Sections document={document} language={language} />
    </div>
  );
}
