import { Calendar, Copy, FileOutput, FolderInput, Pencil, Play, Trash2, Upload } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { Script } from "../api";
import { categoryColor } from "./categories";

interface ScriptContextMenuProps {
  script: Script;
  /** Where the pointer was: the menu's top-left corner, not moved to fit the window. */
  x: number;
  y: number;
  /** Every category there is, sorted. */
  categories: string[];
  onClose: () => void;
  onExecute: () => void;
  onEdit: () => void;
  onDuplicate: () => void;
  /** Export, shortcut and schedule: their views come later. */
  onUnavailable: () => void;
  /** Moves the script into the category, or out of any for null. */
  onMoveTo: (category: string | null) => void;
  onDelete: () => void;
}

/** A script's right-click menu, with the category sub-list of "Change Category". */
export function ScriptContextMenu(props: ScriptContextMenuProps) {
  const { script, x, y, categories, onClose } = props;
  const { t } = useTranslation();
  const menu = useRef<HTMLDivElement>(null);
  const [groupsOpen, setGroupsOpen] = useState(false);
  const [newGroup, setNewGroup] = useState("");

  useEffect(() => {
    const onMouseDown = (event: MouseEvent) => {
      if (menu.current && !menu.current.contains(event.target as Node)) onClose();
    };
    document.addEventListener("mousedown", onMouseDown);
    return () => document.removeEventListener("mousedown", onMouseDown);
  }, [onClose]);

  const otherCategories = categories.filter((name) => name !== script.group_name);

  return (
    <div
      ref={menu}
      role="menu"
      aria-label={script.name}
      className="animate-fade-in fixed z-40 w-44 rounded-lg border border-border bg-surface-100 py-1 shadow-xl"
      style={{ left: x, top: y }}
    >
      <MenuItem icon={<Play size={14} />} label={t("common.execute")} onClick={props.onExecute} />
      <MenuItem icon={<Pencil size={14} />} label={t("common.edit")} onClick={props.onEdit} />
      <MenuItem icon={<Copy size={14} />} label={t("script.duplicate")} onClick={props.onDuplicate} />
      <MenuItem icon={<Upload size={14} />} label={t("script.export")} onClick={props.onUnavailable} />
      <MenuItem icon={<FileOutput size={14} />} label={t("script.createShortcut")} onClick={props.onUnavailable} />
      <MenuItem icon={<Calendar size={14} />} label={t("schedule.setSchedule")} onClick={props.onUnavailable} />
      <MenuItem
        icon={<FolderInput size={14} />}
        label={t("script.changeGroup")}
        expanded={groupsOpen}
        onClick={() => setGroupsOpen(true)}
      />
      {groupsOpen && (
        <div role="group" aria-label={t("script.changeGroup")} className="mx-1 my-1 rounded-md bg-surface-200 py-1">
          {otherCategories.map((name) => (
            <MenuItem
              key={name}
              icon={<span className="h-2.5 w-2.5 shrink-0 rounded-full" style={{ background: categoryColor(name) }} />}
              label={name}
              onClick={() => props.onMoveTo(name)}
            />
          ))}
          {script.group_name && (
            <MenuItem label={t("script.revertToUngrouped")} onClick={() => props.onMoveTo(null)} />
          )}
          <input
            type="text"
            value={newGroup}
            autoFocus
            onChange={(event) => setNewGroup(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && newGroup.trim() !== "") props.onMoveTo(newGroup.trim());
            }}
            placeholder={t("script.newGroupPlaceholder")}
            className="mx-2 mt-1 w-[calc(100%-1rem)] rounded border border-border bg-background px-2 py-1 text-xs text-foreground outline-none focus:border-brand"
          />
        </div>
      )}
      <div className="my-1 h-px bg-border" />
      <MenuItem
        icon={<Trash2 size={14} />}
        label={t("common.delete")}
        className="text-kanagawa-red"
        onClick={props.onDelete}
      />
    </div>
  );
}

function MenuItem({
  icon,
  label,
  onClick,
  className = "text-foreground",
  expanded,
}: {
  icon?: ReactNode;
  label: string;
  onClick: () => void;
  className?: string;
  expanded?: boolean;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      aria-expanded={expanded}
      onClick={onClick}
      className={`flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm hover:bg-surface-300 ${className}`}
    >
      {icon}
      <span className="truncate">{label}</span>
    </button>
  );
}
