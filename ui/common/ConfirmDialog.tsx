import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "./Modal";

export interface ConfirmChoice {
  label: string;
  /** "primary": the way the dialog suggests; "danger": what cannot be undone; "plain": another way. */
  tone: "primary" | "danger" | "plain";
  onChoose: () => void;
}

interface ConfirmDialogProps {
  title?: ReactNode;
  /** The question, under the title (or alone without one). */
  message?: ReactNode;
  /** The whole name of what the question is about, on hover, when the message holds it shortened. */
  fullName?: string;
  /** More between the question and the answers: a list of reasons, a box to tick. */
  children?: ReactNode;
  /** The answers besides Cancel, in their order. One stands beside Cancel; several are stacked above it. */
  choices: ConfirmChoice[];
  /** Cancel, also what Escape does. */
  onCancel: () => void;
  width?: number;
}

const buttonBase = "rounded-md px-3 py-1.5 text-sm font-medium";
/** A dialog button of each tone, for the dialogs that lay their buttons out themselves. */
export const DIALOG_BUTTON: Record<ConfirmChoice["tone"], string> = {
  primary: `${buttonBase} bg-brand text-white hover:bg-brand-dark`,
  danger: `${buttonBase} bg-kanagawa-red text-white hover:opacity-90`,
  plain: `${buttonBase} border border-border text-foreground hover:bg-surface-200`,
};

/** A question before something happens: its answers, and Cancel, which changes nothing. */
export function ConfirmDialog({ title, message, fullName, children, choices, onCancel, width = 320 }: ConfirmDialogProps) {
  const { t } = useTranslation();
  const cancel = (
    <button type="button" className={DIALOG_BUTTON.plain} onClick={onCancel}>
      {t("common.cancel")}
    </button>
  );
  const answers = choices.map((choice) => (
    <button key={choice.label} type="button" className={DIALOG_BUTTON[choice.tone]} onClick={choice.onChoose}>
      {choice.label}
    </button>
  ));
  return (
    <Modal onEscape={onCancel} width={width}>
      {title !== undefined && <h2 className="text-base font-semibold break-words text-foreground">{title}</h2>}
      {message !== undefined && (
        <p
          className={`text-sm break-words ${title === undefined ? "text-foreground" : "text-foreground-muted"}`}
          title={fullName}
        >
          {message}
        </p>
      )}
      {children}
      {choices.length === 1 ? (
        <div className="flex justify-end gap-2">
          {cancel}
          {answers}
        </div>
      ) : (
        <div className="flex flex-col gap-2">
          {answers}
          {cancel}
        </div>
      )}
    </Modal>
  );
}
