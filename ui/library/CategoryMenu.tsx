import { FileCode, Pencil, Trash2, Upload } from "lucide-react";
import { useTranslation } from "react-i18next";
import { ContextMenu, MenuDivider, MenuItem } from "./ContextMenu";

export interface CategoryMenuProps {
  name: string;
  x: number;
  y: number;
  onClose(): void;
  onRename(name: string): void;
  onCreateScript(name: string): void;
  onExport(name: string): void;
  onDelete(name: string): void;
}

/** A category's right-click menu in the sidebar. */
export function CategoryMenu({ name, x, y, onClose, onRename, onCreateScript, onExport, onDelete }: CategoryMenuProps) {
  const { t } = useTranslation();
  return (
    <ContextMenu x={x} y={y} label={name} onClose={onClose}>
      <MenuItem
        icon={<Pencil size={14} className="shrink-0" />}
        label={t("sidebar.categoryMenu.rename")}
        onSelect={() => onRename(name)}
      />
      <MenuItem
        icon={<FileCode size={14} className="shrink-0" />}
        label={t("sidebar.categoryMenu.newScript")}
        onSelect={() => onCreateScript(name)}
      />
      <MenuItem
        icon={<Upload size={14} className="shrink-0" />}
        label={t("sidebar.categoryMenu.export")}
        onSelect={() => onExport(name)}
      />
      <MenuDivider />
      <MenuItem
        icon={<Trash2 size={14} className="shrink-0" />}
        label={t("sidebar.categoryMenu.delete")}
        tone="text-danger"
        onSelect={() => onDelete(name)}
      />
    </ContextMenu>
  );
}
