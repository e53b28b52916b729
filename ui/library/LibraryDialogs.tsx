import { useTranslation } from "react-i18next";
import { ConfirmDialog, DIALOG_BUTTON, type ConfirmChoice } from "../common/ConfirmDialog";
import { Modal } from "../common/Modal";
import { nameInSentence } from "./nameText";
import type { ScriptDependents } from "./scriptDependents";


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
    <ConfirmDialog
      title={t("script.cannotExecute")}
      choices={[{ label: t("common.edit"), tone: "primary", onChoose: onEdit }]}
      onCancel={onCancel}
      width={360}
    >
      <div className="flex flex-col gap-1">
        {errors.map((error, index) => (
          <p key={index} className="text-sm break-words text-danger">
            {error}
          </p>
        ))}
      </div>
      <p className="text-sm text-foreground-muted">{t("script.fixInputsInEditor")}</p>
    </ConfirmDialog>
  );
}

/** A run the core refused or could not start, or a change it did not make, with the reason. */
export function RunFailedDialog({
  message,
  title,
  onClose,
}: {
  message: string;
  /** The heading; "Cannot execute" when not given. */
  title?: string;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  return (
    <Modal onEscape={onClose} width={400}>
      <h2 className="text-base font-semibold text-foreground">{title ?? t("script.cannotExecute")}</h2>
      <p className="max-h-60 overflow-auto text-sm break-words whitespace-pre-wrap text-danger">{message}</p>
      <div className="flex justify-end">
        <button type="button" className={DIALOG_BUTTON.plain} onClick={onClose}>
          {t("common.close")}
        </button>
      </div>
    </Modal>
  );
}

export function DeleteScriptDialog({
  name,
  dependents,
  onDelete,
  onCancel,
}: {
  name: string;
  /** The schedules and pending prompts deleted with it, when they could be counted. */
  dependents?: ScriptDependents | null;
  onDelete: () => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  return (
    <ConfirmDialog
      title={t("script.deleteScript")}
      message={
        <>
          {t("script.confirmDelete", { name: nameInSentence(name) })}
          {dependents && dependents.schedules > 0 && (
            <>
              <br />
              {t("script.deleteAlsoSchedules", { count: dependents.schedules })}
            </>
          )}
          {dependents && dependents.prompts > 0 && (
            <>
              <br />
              {t("script.deleteAlsoPrompts", { count: dependents.prompts })}
            </>
          )}
          <br />
          {t("script.cannotUndo")}
        </>
      }
      fullName={name}
      choices={[{ label: t("common.delete"), tone: "danger", onChoose: onDelete }]}
      onCancel={onCancel}
      width={360}
    />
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
  const choices: ConfirmChoice[] = [{ label: t("sidebar.categoryDeleteKeepScripts"), tone: "plain", onChoose: onKeepScripts }];
  if (count > 0) {
    choices.push({ label: t("sidebar.categoryDeleteWithScripts", { count }), tone: "danger", onChoose: onDeleteScripts });
  }
  return (
    <ConfirmDialog
      title={t("sidebar.categoryDeleteTitle")}
      message={t("sidebar.categoryDeleteMessage", { name: nameInSentence(name), count })}
      fullName={name}
      choices={choices}
      onCancel={onCancel}
      width={420}
    />
  );
}
