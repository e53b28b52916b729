import { useState } from "react";
import { useTranslation } from "react-i18next";
import { MAX_TEXT_LENGTH, type BundlePreviewEntry } from "../api";
import { Modal } from "../common/Modal";
import { allOrigins, selectedOriginIds, selectionSummary, toggledOrigin } from "./bundleSelection";
import { brandButton, plainButton } from "./ExportDialog";
import { overrideCategory } from "./importFlow";

interface BundleImportDialogProps {
  category: string | null;
  entries: BundlePreviewEntry[];
  onConfirm: (originIds: string[], category: string | null) => void;
  onCancel: () => void;
}

/** Which scripts of a bundle to import, and under which category. */
export function BundleImportDialog({ category, entries, onConfirm, onCancel }: BundleImportDialogProps) {
  const { t } = useTranslation();
  const [selection, setSelection] = useState(() => allOrigins(entries));
  const [categoryText, setCategoryText] = useState(category ?? "");
  const summary = selectionSummary(entries, selection);

  return (
    <Modal width={480} onEscape={onCancel}>
      <h2 className="text-base font-semibold text-foreground">{t("script.bundleImportTitle")}</h2>
      {category !== null && category !== "" && (
        <label className="flex items-center gap-2 text-sm text-foreground">
          <span className="shrink-0">{t("script.bundleImportCategory")}:</span>
          <input
            type="text"
            value={categoryText}
            maxLength={MAX_TEXT_LENGTH}
            onChange={(event) => setCategoryText(event.target.value)}
            className="min-w-0 flex-1 rounded-md border border-border bg-background px-2 py-1 text-sm outline-none focus:border-brand"
          />
        </label>
      )}
      <ul className="flex max-h-[320px] flex-col gap-0.5 overflow-y-auto rounded-md border border-border p-1">
        {entries.map((entry, index) => (
          <li key={`${entry.originId}:${index}`}>
            <label className="flex cursor-pointer items-center gap-2 rounded px-2 py-1.5 text-sm text-foreground hover:bg-surface-200">
              <input
                type="checkbox"
                checked={selection.has(entry.originId)}
                onChange={() => setSelection((chosen) => toggledOrigin(chosen, entry.originId))}
                className="accent-brand"
              />
              <span className="min-w-0 flex-1 truncate" title={entry.name}>
                {entry.name}
              </span>
              {entry.exists && (
                <span className="shrink-0 rounded bg-surface-200 px-1.5 py-0.5 text-[10px] text-foreground-muted">
                  {t("script.bundleImportUpdateTag")}
                </span>
              )}
            </label>
          </li>
        ))}
      </ul>
      <p className="text-xs text-foreground-muted">
        {t("script.bundleImportSummary", { add: summary.add, update: summary.update })}
      </p>
      <div className="flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onCancel}>
          {t("common.cancel")}
        </button>
        <button
          type="button"
          className={brandButton}
          disabled={summary.count === 0}
          onClick={() => onConfirm(selectedOriginIds(entries, selection), overrideCategory(categoryText))}
        >
          {t("script.bundleImportButton", { count: summary.count })}
        </button>
      </div>
    </Modal>
  );
}
