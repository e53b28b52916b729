import { useTranslation } from "react-i18next";
import { Modal } from "../common/Modal";

const buttonBase = "rounded-md px-3 py-1.5 text-sm font-medium";

/** Asks before a field goes, offering the prompt that fixes the code. */
export function DeleteFieldDialog({
  label,
  onDeleteAndCopy,
  onDelete,
  onCancel,
}: {
  label: string;
  onDeleteAndCopy: () => void;
  onDelete: () => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  return (
    <Modal onEscape={onCancel} width={400}>
      <h2 className="text-base font-semibold break-words text-foreground">{t("field.confirmDelete", { label })}</h2>
      <p className="text-sm text-foreground-muted">{t("field.deleteWarning")}</p>
      <div className="flex flex-col gap-2">
        <button type="button" className={`${buttonBase} bg-brand text-white hover:bg-brand-dark`} onClick={onDeleteAndCopy}>
          {t("field.deleteAndCopyPrompt")}
        </button>
        <button type="button" className={`${buttonBase} bg-kanagawa-red text-white hover:opacity-90`} onClick={onDelete}>
          {t("field.deleteOnly")}
        </button>
        <button
          type="button"
          className={`${buttonBase} border border-border text-foreground hover:bg-surface-200`}
          onClick={onCancel}
        >
          {t("common.cancel")}
        </button>
      </div>
    </Modal>
  );
}
