import { X } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useEscapeKey } from "./useEscapeKey";

interface ModalProps {
  children: ReactNode;
  /** The panel's width in pixels; narrow windows get the window less a margin. */
  width?: number;
  /**
   * What Escape does: the dialog's own cancel or close. Without it Escape does
   * nothing, for dialogs that must be answered.
   */
  onEscape?: () => void;
}

/**
 * A dialog over the whole window. A stray click beside it must not throw away
 * what the user typed, so the backdrop does nothing; Escape is the dialog's
 * cancel, except while an input method is composing (there it ends the
 * composition).
 */
export function Modal({ children, width = 380, onEscape }: ModalProps) {
  useEscapeKey(onEscape !== undefined, () => onEscape?.());

  return (
    <div className="animate-backdrop-in fixed inset-0 z-50 flex items-center justify-center bg-black/50">
      <div
        role="dialog"
        aria-modal="true"
        className="animate-scale-in flex flex-col gap-4 rounded-xl border border-border bg-background p-5 shadow-2xl"
        style={{ width, maxWidth: "calc(100vw - 32px)" }}
      >
        {children}
      </div>
    </div>
  );
}

/** A dialog's title with its close button on the right. */
export function ModalHeader({ title, onClose }: { title: ReactNode; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="flex items-center justify-between gap-2">
      <h2 className="truncate text-base font-semibold text-foreground">{title}</h2>
      <button
        type="button"
        aria-label={t("common.close")}
        onClick={onClose}
        className="rounded p-1 text-foreground-muted hover:bg-surface-200 hover:text-foreground"
      >
        <X size={16} />
      </button>
    </div>
  );
}
