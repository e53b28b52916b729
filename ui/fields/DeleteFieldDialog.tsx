import { useTranslation } from "react-i18next";
import { ConfirmDialog } from "../common/ConfirmDialog";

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
    <ConfirmDialog
      title={t("field.confirmDelete", { label })}
      message={t("field.deleteWarning")}
      choices={[
        { label: t("field.deleteAndCopyPrompt"), tone: "primary", onChoose: onDeleteAndCopy },
        { label: t("field.deleteOnly"), tone: "danger", onChoose: onDelete },
      ]}
      onCancel={onCancel}
      width={400}
    />
  );
}
