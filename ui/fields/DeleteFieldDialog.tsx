import { useTranslation } from "react-i18next";
import { ConfirmDialog } from "../common/ConfirmDialog";

/** Asks before a field goes, offering the prompt that fixes the code. */
export function DeleteFieldDialog({
  label,
  copyFailure = null,
  onDeleteAndCopy,
  onDelete,
  onCancel,
}: {
  label: string;
  /** Why the fix prompt could not be copied (the field then stays), or null. */
  copyFailure?: string | null;
  onDeleteAndCopy: () => void;
  onDelete: () => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  return (
    <ConfirmDialog
      title={t("field.confirmDelete", { label })}
      message={t("field.deleteWarning")}
      choices={[
        { label: t("field.deleteAndCopyPrompt"), tone: "primary", onChoose: onDeleteAndCopy },
        { label: t("field.deleteOnly"), tone: "danger", onChoose: onDelete },
      ]}
      onCancel={onCancel}
      width={400}
    >
      {copyFailure !== null && (
        <p role="alert" className="text-sm break-words text-danger">
          {copyFailure}
        </p>
      )}
    </ConfirmDialog>
  );
}
