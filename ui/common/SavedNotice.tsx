import { CircleCheck, FolderOpen, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { openPath } from "../api";

/** A file the user just saved, and the sentence that names it. */
export interface SavedFile {
  message: string;
  path: string;
}

// Long enough to read the name and reach the button; the pointer on it holds it.
const SHOWN_MS = 8000;

/** The last part of a path: the file's name. */
export const fileOf = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/** The folder of an absolute path; "/" for a file at the root. */
export function folderOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut <= 0 ? "/" : path.slice(0, cut);
}

/**
 * A short confirmation at the foot of the window that a file was written,
 * with a button that opens its folder. It goes by itself after a while
 * (not while the pointer or the keyboard is on it), or with its close button.
 */
export function SavedNotice({ saved, onClose }: { saved: SavedFile; onClose: () => void }) {
  const { t } = useTranslation();
  const [held, setHeld] = useState(false);
  const latestClose = useRef(onClose);
  useEffect(() => {
    latestClose.current = onClose;
  });
  useEffect(() => {
    if (held) return undefined;
    const timer = setTimeout(() => latestClose.current(), SHOWN_MS);
    return () => clearTimeout(timer);
  }, [held, saved]);

  return (
    <div
      role="status"
      onMouseEnter={() => setHeld(true)}
      onMouseLeave={() => setHeld(false)}
      onFocus={() => setHeld(true)}
      onBlur={() => setHeld(false)}
      className="animate-scale-in fixed bottom-6 left-1/2 z-40 flex max-w-[min(560px,calc(100vw-32px))] -translate-x-1/2 items-center gap-3 rounded-lg border border-border-strong bg-surface-100 px-3 py-2 text-sm text-foreground shadow-lg"
    >
      <CircleCheck size={16} className="shrink-0 text-kanagawa-green" />
      <span className="min-w-0 truncate" title={saved.path}>
        {saved.message}
      </span>
      <button
        type="button"
        onClick={() => void openPath(folderOf(saved.path)).catch((error: unknown) => console.error("Failed to open:", error))}
        className="flex shrink-0 items-center gap-1.5 rounded-md border border-border px-2 py-1 text-xs font-medium hover:bg-surface-200"
      >
        <FolderOpen size={13} />
        {t("common.openFolder")}
      </button>
      <button
        type="button"
        aria-label={t("common.close")}
        onClick={onClose}
        className="shrink-0 rounded p-0.5 text-foreground-muted hover:bg-surface-200 hover:text-foreground"
      >
        <X size={14} />
      </button>
    </div>
  );
}
