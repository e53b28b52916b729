import { useTranslation } from "react-i18next";

/** The Cancel and Execute pair that closes every runtime-input form. */
export function CancelExecuteButtons({
  onCancel,
  onExecute,
  canExecute,
  className,
}: {
  onCancel: () => void;
  onExecute: () => void;
  canExecute: boolean;
  className: string;
}) {
  const { t } = useTranslation();
  return (
    <div className={className}>
      <button
        type="button"
        onClick={onCancel}
        className="rounded-md px-3 py-1.5 text-sm text-foreground-muted hover:bg-surface-200"
      >
        {t("common.cancel")}
      </button>
      <button
        type="button"
        disabled={!canExecute}
        onClick={onExecute}
        className="rounded-md bg-brand px-3 py-1.5 text-sm font-medium text-white hover:bg-brand/90 disabled:opacity-50"
      >
        {t("common.execute")}
      </button>
    </div>
  );
}
