import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { DOCUMENTS } from "./documents";
import { Sections } from "./LegalDocument";

/**
 * The first-start disclaimer. It covers the whole window, title bar included,
 * until the user ticks the box and accepts: there is no other way out, and it
 * takes no keys, so the page beneath keeps its own.
 */
export function DisclaimerModal({ onAccept }: { onAccept: () => void }) {
  const { t, i18n } = useTranslation("legal");
  const [agreed, setAgreed] = useState(false);
  const boxId = useId();
  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-black/60">
      {/* Part of the first screen, drawn with it: an entrance animation would
          only hold back the moment the start is complete. */}
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${boxId}-title`}
        className="flex max-h-[85vh] w-[520px] max-w-[calc(100vw-32px)] flex-col rounded-lg border border-border bg-surface-100 shadow-2xl"
      >
        <div className="flex flex-col gap-0.5 border-b border-border px-5 py-4">
          <h2 id={`${boxId}-title`} className="text-base font-semibold text-foreground">
            {t("disclaimerModal.title")}
          </h2>
          <p className="text-[11px] text-foreground-subtle">{t("disclaimerModal.subtitle")}</p>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
          <div className="flex flex-col gap-4 rounded-md border border-border bg-surface-200/30 p-3">
            <Sections document={DOCUMENTS.disclaimer} language={i18n.language} />
          </div>
        </div>
        <div className="flex flex-col gap-3 border-t border-border px-5 py-4">
          <label htmlFor={boxId} className="flex cursor-pointer items-start gap-2 text-xs text-foreground-muted">
            <input
              id={boxId}
              type="checkbox"
              checked={agreed}
              onChange={(event) => setAgreed(event.target.checked)}
              className="mt-0.5 accent-brand"
            />
            <span>{t("disclaimerModal.agree")}</span>
          </label>
          <button
            type="button"
            disabled={!agreed}
            onClick={onAccept}
            className={`w-full rounded-md py-2 text-sm font-medium transition-colors ${
              agreed
                ? "bg-brand text-white hover:bg-brand-dark"
                : "cursor-not-allowed bg-surface-300 text-foreground-subtle"
            }`}
          >
            {t("disclaimerModal.accept")}
          </button>
        </div>
      </div>
    </div>
  );
}
