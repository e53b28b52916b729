import { Calendar, Copy, FileOutput, FolderInput, Pencil, Play, Square, Trash2, Upload } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { MAX_TEXT_LENGTH, type ScriptSummary } from "../api";
import { categoryColor } from "./categories";
import { ContextMenu, MenuDivider, MenuItem } from "./ContextMenu";

interface ScriptContextMenuProps {
  script: ScriptSummary;
  /** Where the pointer was. */
  x: number;
  y: number;
  /** Every category there is, sorted. */
  categories: string[];
  onClose: () => void;
  /** Whether the script runs now: the first item then stops it. */
  running: boolean;
  onExecute: () => void;
  onStop: () => void;
  onEdit: () => void;
  onDuplicate: () => void;
  /** Saves a launch file that starts the script. */
  onCreateShortcut: () => void;
  onExport: () => void;
  /** Opens the schedule editor with this script as the target. */
  onSetSchedule: () => void;
  /** Moves the script into the category, or out of any for null. */
  onMoveTo: (category: string | null) => void;
  onDelete: () => void;
}

/** A script's right-click menu, with the category sub-list of "Change Category". */
export function ScriptContextMenu(props: ScriptContextMenuProps) {
  const { script, x, y, onClose } = props;
  const { t } = useTranslation();
  const [groupsOpen, setGroupsOpen] = useState(false);

  return (
    <ContextMenu x={x} y={y} label={script.name} onClose={onClose}>
      {props.running ? (
        <MenuItem icon={<Square size={14} className="shrink-0" />} label={t("common.stop")} onSelect={props.onStop} />
      ) : (
        <MenuItem icon={<Play size={14} className="shrink-0" />} label={t("common.execute")} onSelect={props.onExecute} />
      )}
      <MenuItem icon={<Pencil size={14} className="shrink-0" />} label={t("common.edit")} onSelect={props.onEdit} />
      <MenuItem icon={<Copy size={14} className="shrink-0" />} label={t("script.duplicate")} onSelect={props.onDuplicate} />
      <MenuItem icon={<Upload size={14} className="shrink-0" />} label={t("script.export")} onSelect={props.onExport} />
      <MenuItem
        icon={<FileOutput size={14} className="shrink-0" />}
        label={t("script.createShortcut")}
        onSelect={props.onCreateShortcut}
      />
      <MenuItem
        icon={<Calendar size={14} className="shrink-0" />}
        label={t("schedule.setSchedule")}
        onSelect={props.onSetSchedule}
      />
      <MenuItem
        icon={<FolderInput size={14} className="shrink-0" />}
        label={t("script.changeGroup")}
        keepOpen
        expanded={groupsOpen}
        onSelect={() => setGroupsOpen(true)}
      />
      {groupsOpen && <CategoryChoices current={script.group_name} categories={props.categories} onMoveTo={props.onMoveTo} />}
      <MenuDivider />
      <MenuItem
        icon={<Trash2 size={14} className="shrink-0" />}
        label={t("common.delete")}
        tone="text-danger"
        onSelect={props.onDelete}
      />
    </ContextMenu>
  );
}

/** The sub-list of "Change Category": the other categories, none, or a new name. */
export function CategoryChoices({
  current,
  categories,
  onMoveTo,
}: {
  current: string | null;
  categories: string[];
  onMoveTo: (category: string | null) => void;
}) {
  const { t } = useTranslation();
  const [newGroup, setNewGroup] = useState("");
  return (
    <div role="group" aria-label={t("script.changeGroup")} className="mx-1 my-1 rounded-md bg-surface-200 py-1">
      {categories
        .filter((name) => name !== current)
        .map((name) => (
          <MenuItem
            key={name}
            icon={<span className="h-2.5 w-2.5 shrink-0 rounded-full" style={{ background: categoryColor(name) }} />}
            label={name}
            onSelect={() => onMoveTo(name)}
          />
        ))}
      {current && <MenuItem label={t("script.revertToUngrouped")} onSelect={() => onMoveTo(null)} />}
      <input
        type="text"
        value={newGroup}
        maxLength={MAX_TEXT_LENGTH}
        autoFocus
        onChange={(event) => setNewGroup(event.target.value)}
        onKeyDown={(event) => {
          // The Enter that confirms an input method's conversion is not the user's choice yet.
          if (event.nativeEvent.isComposing) return;
          if (event.key === "Enter" && newGroup.trim() !== "") onMoveTo(newGroup.trim());
        }}
        placeholder={t("script.newGroupPlaceholder")}
        className="mx-2 mt-1 w-[calc(100%-1rem)] rounded border border-border bg-background px-2 py-1 text-xs text-foreground outline-none placeholder:text-foreground-muted focus:border-brand"
      />
    </div>
  );
}
