import type { ReactNode } from "react";

interface ModalProps {
  children: ReactNode;
  /** The panel's width in pixels; narrow windows get the window less a margin. */
  width?: number;
}

/**
 * A dialog over the whole window. It closes only through its own buttons: a
 * stray click beside it or a key must not throw away what the user typed.
 */
export function Modal({ children, width = 380 }: ModalProps) {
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
