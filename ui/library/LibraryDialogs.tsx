import { useTranslation } from "react-i18next";
import { Modal } from "../common/Modal";
import { nameInSentence } from "./nameText";

const buttonBase = "rounded-md px-3 py-1.5 text-sm font-medium";
const plainButton = `${buttonBase} border border-border text-foreground hover:bg-surface-200`;
const dangerButton = `${buttonBase} bg-kanagawa-red text-white hover:opacity-90`;

/** Stored preset values that would make the run fail. */
export function CannotExecuteDialog({
  errors,
  onEdit,
  onCancel,
}: {
  errors: string[];
  onEdit: () => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  return (
    <Modal onEscape={onCancel} width={360}>
      <h2 className="text-base font-semibold text-foreground">{t("script.cannotExecute")}</h2>
      <div className="flex flex-col gap-1">
        {errors.map((error, index) => (
          <p key={index} className="text-sm break-words text-kanagawa-red">
            {error}
          </p>
        ))}
      </div>
      <p className="text-sm text-foreground-muted">{t("script.fixInputsInEditor")}</p>
      <div className="flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onCancel}>
          {t("common.cancel")}
        </button>
        <button type="button" className={`${buttonBase} bg-brand text-white hover:bg-brand-dark`} onClick={onEdit}>
          {t("common.edit")}
        </button>
      </div>
    </Modal>
  );
}

/** A run the core refused or could not start, with its reason. */
export function RunFailedDialog({ message, onClose }: { message: string; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <Modal onEscape={onClose} width={400}>
      <h2 className="text-base font-semibold text-foreground">{t("script.cannotExecute")}</h2>
      <p className="max-h-60 overflow-auto text-sm break-words whitespace-pre-wrap text-kanagawa-red">{message}</p>
      <div className="flex justify-end">
        <button type="button" className={plainButton} onClick={onClose}>
          {t("common.close")}
        </button>
      </div>
    </Modal>
  );
}

export function DeleteScriptDialog({
  name,
  onDelete,
  onCancel,
}: {
  name: string;
  onDelete: () => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  return (
    <Modal onEscape={onCancel} width={360}>
      <h2 className="text-base font-semibold text-foreground">{t("script.deleteScript")}</h2>
      <p className="text-sm break-words text-foreground-muted" title={name}>
        {t("script.confirmDelete", { name: nameInSentence(name) })}
        <br />
        {t("script.cannotUndo")}
      </p>
      <div className="flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onCancel}>
          {t("common.cancel")}
        </button>
        <button type="button" className={dangerButton} onClick={onDelete}>
          {t("common.delete")}
        </button>
      </div>
    </Modal>
  );
}

export function DeleteCategoryDialog({
  name,
  count,
  onKeepScripts,
  onDeleteScripts,
  onCancel,
}: {
  name: string;
  count: number;
  onKeepScripts: () => void;
  onDeleteScripts: () => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  return (
    <Modal onEscape={onCancel} width={420}>
      <h2 className="text-base font-semibold text-foreground">{t("sidebar.categoryDeleteTitle")}</h2>
      <p className="text-sm break-words text-foreground-muted" title={name}>
        {t("sidebar.categoryDeleteMessage", { name: nameInSentence(name), count })}
      </p>
      <div className="flex flex-col gap-2">
        <button type="button" className={plainButton} onClick={onKeepScripts}>
          {t("sidebar.categoryDeleteKeepScripts")}
        </button>
        {count > 0 && (
          <button type="button" className={dangerButton} onClick={onDeleteScripts}>
            {t("sidebar.categoryDeleteWithScripts", { count })}
          </button>
        )}
        <button type="button" className={plainButton} onClick={onCancel}>
          {t("common.cancel")}
        </button>
      </div>
    </Modal>
  );
}

/** A deletion to confirm: the question, then Cancel and Delete. */
export function ConfirmDeleteDialog({
  message,
  fullName,
  onDelete,
  onCancel,
  width = 320,
}: {
  message: string;
  /** The whole name of what is deleted, on hover, when the message holds it shortened. */
  fullName?: string;
  onDelete: () => void;
  onCancel: () => void;
  width?: number;
}) {
  const { t } = useTranslation();
  return (
    <Modal onEscape={onCancel} width={width}>
      <p className="text-sm break-words text-foreground" title={fullName}>
        {message}
      </p>
      <div className="flex justify-end gap-2">
        <button type="button" className={plainButton} onClick={onCancel}>
          {t("common.cancel")}
        </button>
        <button type="button" className={dangerButton} onClick={onDelete}>
          {t("common.delete")}
        </button>
      </div>
    </Modal>
  );
}
