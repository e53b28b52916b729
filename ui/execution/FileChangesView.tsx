import { FilePen, FilePlus, FileX, FolderOpen } from "lucide-react";
import { useState, type CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { openPath, type FileChange, type FolderChanges } from "../api";
import { sizeText } from "./formatting";


function ChangeIcon({ kind }: { kind: FileChange["kind"] }) {
  if (kind === "added") return <FilePlus size={13} className="shrink-0 text-kanagawa-green" />;
  if (kind === "deleted") return <FileX size={13} className="shrink-0 text-danger" />;
  return <FilePen size={13} className="shrink-0 text-kanagawa-blue" />;
}

function sizeNote(change: FileChange): string | null {
  if (change.kind === "modified" && change.old_size != null && change.size != null) {
    return `${sizeText(change.old_size)} → ${sizeText(change.size)}`;
  }
  if (change.kind === "added" && change.size != null) return sizeText(change.size);
  return null;
}

/**
 * The files a run added, changed or deleted in its watched folders, and those
 * it kept of what the script saved beside itself (a long list ends with the
 * count of the rest, which the folder holds); clicks open them.
 */
export function FileChangesView({ folders, style }: { folders: FolderChanges[]; style?: CSSProperties }) {
  const { t } = useTranslation();
  // Why the last file or folder clicked could not be opened.
  const [openFailure, setOpenFailure] = useState<string | null>(null);
  const open = (path: string) => {
    setOpenFailure(null);
    openPath(path).catch((error: unknown) => {
      console.error("Failed to open:", error);
      setOpenFailure(t("execution.openFailed", { path, error: String(error) }));
    });
  };
  if (folders.length === 0) return null;
  return (
    <div data-testid="file-changes" className="flex flex-col gap-1 font-sans text-xs" style={style}>
      <span className="font-medium text-foreground-muted">{t("execution.fileChangesLabel")}</span>
      {folders.map((folder) => (
        <div key={folder.folder} className="flex flex-col">
          <button
            type="button"
            onClick={() => open(folder.folder)}
            className="flex min-w-0 items-center gap-1.5 rounded px-1 py-0.5 text-left text-foreground hover:bg-surface-200"
          >
            <FolderOpen size={13} className="shrink-0 text-warning" />
            <span className="truncate">{folder.folder}</span>
          </button>
          {folder.changes.map((change) => {
            const note = sizeNote(change);
            const deleted = change.kind === "deleted";
            const content = (
              <>
                <ChangeIcon kind={change.kind} />
                <span className={`min-w-0 flex-1 truncate ${deleted ? "line-through" : ""}`}>{change.name}</span>
                {note && <span className="shrink-0 text-foreground-subtle">{note}</span>}
              </>
            );
            return deleted ? (
              <div key={change.path} className="ml-4 flex items-center gap-1.5 px-1 py-0.5 text-foreground-subtle">
                {content}
              </div>
            ) : (
              <button
                type="button"
                key={change.path}
                onClick={() => open(change.path)}
                className="ml-4 flex items-center gap-1.5 rounded px-1 py-0.5 text-left text-foreground hover:bg-surface-200"
              >
                {content}
              </button>
            );
          })}
          {(folder.unlisted ?? 0) > 0 && (
            <span className="ml-4 px-1 py-0.5 text-foreground-subtle">
              {t("execution.moreFileChanges", { count: folder.unlisted })}
            </span>
          )}
        </div>
      ))}
      {openFailure !== null && (
        <p role="alert" className="px-1 break-words text-danger">
          {openFailure}
        </p>
      )}
    </div>
  );
}
