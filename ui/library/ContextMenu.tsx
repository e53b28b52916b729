import { createContext, useContext, useEffect, type ReactNode } from "react";
import { pointAnchor } from "../common/placement";
import { useEscapeKey } from "../common/useEscapeKey";
import { usePopupPlacement } from "../common/usePopupPlacement";

const CloseMenu = createContext<() => void>(() => undefined);

export interface ContextMenuProps {
  /** Where the pointer was: the menu's top-left corner, unless that leaves the window. */
  x: number;
  y: number;
  /** The menu's accessible name: what it acts on. */
  label: string;
  onClose(): void;
  children: ReactNode;
}

/**
 * A right-click menu at the pointer. It closes when an item is chosen, at a
 * mouse press outside it and on Escape, and it stays inside the window, also
 * when its content grows: it opens upwards near the window's foot, and
 * scrolls when the window is shorter than it.
 */
export function ContextMenu({ x, y, label, onClose, children }: ContextMenuProps) {
  const box = usePopupPlacement<HTMLDivElement>(() => pointAnchor(x, y));

  useEffect(() => {
    const onMouseDown = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) onClose();
    };
    document.addEventListener("mousedown", onMouseDown);
    return () => document.removeEventListener("mousedown", onMouseDown);
  }, [onClose, box]);
  useEscapeKey(true, onClose);

  return (
    <CloseMenu.Provider value={onClose}>
      <div
        ref={box}
        role="menu"
        aria-label={label}
        className="animate-fade-in fixed z-50 w-[176px] overflow-y-auto rounded-lg border border-border bg-surface-100 py-1 shadow-xl"
      >
        {children}
      </div>
    </CloseMenu.Provider>
  );
}

export interface MenuItemProps {
  icon?: ReactNode;
  label: string;
  onSelect(): void;
  /** For an item that opens more of the menu instead of acting. */
  keepOpen?: boolean;
  expanded?: boolean;
  /** The text colour as a class; a destructive entry's is "text-danger". */
  tone?: string;
}

/** An item of a context menu; choosing it closes the menu first, unless it keeps it open. */
export function MenuItem({ icon, label, onSelect, keepOpen, expanded, tone = "text-foreground" }: MenuItemProps) {
  const close = useContext(CloseMenu);
  return (
    <button
      type="button"
      role="menuitem"
      aria-expanded={expanded}
      onClick={() => {
        if (!keepOpen) close();
        onSelect();
      }}
      className={`flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm hover:bg-surface-300 ${tone}`}
    >
      {icon}
      <span className="truncate" title={label}>
        {label}
      </span>
    </button>
  );
}

export function MenuDivider() {
  return <div role="separator" className="my-1 border-t border-border" />;
}
