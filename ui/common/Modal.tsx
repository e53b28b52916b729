import { X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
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
  /**
   * "padded": the content in a margin, its parts spaced apart. "sections": a
   * header, a body and a footer that draw their own margins and borders, the
   * panel no taller than `maxHeight` (its body scrolls).
   */
  layout?: "padded" | "sections";
  maxHeight?: string;
  /** The id of the element that names the dialog, or else its name. */
  labelledBy?: string;
  label?: string;
  /**
   * What a press on the backdrop does, one that starts and ends there (a text
   * selection dragged out of the panel is not one). Without it the backdrop
   * does nothing.
   */
  onBackdropPress?: () => void;
}

// The least room kept between a panel that moves up to stay in the window and its edges.
const WINDOW_MARGIN = 16;

const PANEL = "animate-scale-in flex flex-col rounded-xl border border-border bg-background shadow-2xl";

/**
 * A dialog over the whole window. A stray click beside it must not throw away
 * what the user typed, so the backdrop does nothing unless the dialog asks;
 * Escape is the dialog's cancel, except while an input method is composing
 * (there it ends the composition).
 */
export function Modal(props: ModalProps) {
  const { children, width = 380, onEscape, layout = "padded", maxHeight, onBackdropPress } = props;
  useEscapeKey(onEscape !== undefined, () => onEscape?.());
  const pressedBackdrop = useRef(false);
  const panel = useRef<HTMLDivElement>(null);
  // The keyboard moves into the dialog: a control left focused beneath it (the
  // code editor) would otherwise keep Escape and the other keys to itself. A
  // control of the dialog that took the focus as it appeared keeps it.
  useLayoutEffect(() => {
    if (!panel.current?.contains(document.activeElement)) panel.current?.focus({ preventScroll: true });
  }, []);
  // The panel opens centred, then keeps its top edge: content that grows or
  // shrinks (a message line, a section that opens) moves only what lies below
  // it, never the control under the pointer. Only a panel that would grow out
  // of the window moves up, as far as it must. A resized window centres it anew.
  const [top, setTop] = useState<number | null>(null);
  useLayoutEffect(() => {
    // offsetTop: the layout's place, not the opening animation's scaled one.
    if (top === null && panel.current) setTop(panel.current.offsetTop);
  }, [top]);
  useEffect(() => {
    const element = panel.current;
    if (top === null || !element || typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(() => {
      const fits = Math.max(WINDOW_MARGIN, window.innerHeight - element.offsetHeight - WINDOW_MARGIN);
      setTop((current) => (current !== null && current > fits ? fits : current));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [top]);
  useEffect(() => {
    const recentre = () => setTop(null);
    window.addEventListener("resize", recentre);
    return () => window.removeEventListener("resize", recentre);
  }, []);

  return (
    <div
      className={`animate-backdrop-in fixed inset-0 z-50 flex justify-center overflow-y-auto bg-black/50 ${
        top === null ? "items-center" : "items-start pb-4"
      }`}
      style={top === null ? undefined : { paddingTop: top }}
      onMouseDown={(event) => {
        pressedBackdrop.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        if (onBackdropPress && pressedBackdrop.current && event.target === event.currentTarget) onBackdropPress();
      }}
    >
      <div
        ref={panel}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-labelledby={props.labelledBy}
        aria-label={props.label}
        className={`${layout === "padded" ? `${PANEL} gap-4 p-5` : PANEL} outline-none`}
        style={{ width, maxWidth: "calc(100vw - 32px)", maxHeight }}
      >
        {children}
      </div>
    </div>
  );
}

const closeButton = "shrink-0 rounded p-1 text-foreground-muted hover:bg-surface-200 hover:text-foreground";

/** A dialog's title with its close button on the right. */
export function ModalHeader({ title, onClose }: { title: ReactNode; onClose: () => void }) {
  return (
    <div className="flex items-center justify-between gap-2">
      <h2 className="truncate text-base font-semibold text-foreground">{title}</h2>
      <ModalCloseButton onClose={onClose} />
    </div>
  );
}

function ModalCloseButton({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <button type="button" aria-label={t("common.close")} onClick={onClose} className={closeButton}>
      <X size={16} />
    </button>
  );
}

/** The bordered header of a dialog laid out in sections: its title, named by `id`, and its close button. */
export function ModalSectionHeader({ id, title, onClose }: { id: string; title: ReactNode; onClose: () => void }) {
  return (
    <header className="flex items-center justify-between border-b border-border px-5 py-3">
      <h2 id={id} className="text-sm font-semibold text-foreground">
        {title}
      </h2>
      <ModalCloseButton onClose={onClose} />
    </header>
  );
}
