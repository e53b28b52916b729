import { Download, LayoutGrid, List, Search } from "lucide-react";
import type { ReactNode, RefObject } from "react";
import { useTranslation } from "react-i18next";
import { SelectList } from "../common/SelectList";
import { PrimaryButton } from "./PrimaryButton";
import type { LibraryView } from "./sidebarState";

export type ViewMode = "list" | "grid";

export interface LibraryToolbarProps {
  activeView: LibraryView;
  search: string;
  onSearchChange: (text: string) => void;
  /** The search box, for the shortcut that focuses it. */
  searchBox: RefObject<HTMLInputElement | null>;
  viewMode: ViewMode;
  onViewModeChange: (mode: ViewMode) => void;
  onImport: () => void;
  /** The create button: what it makes depends on the view. */
  onCreate: () => void;
  /** The categories the batch view reported, and the one it is filtered by ("" for all). */
  batchGroups: string[];
  batchFilter: string;
  onBatchFilterChange: (category: string) => void;
}

/** The row above the library's content: search, list or grid, import and create. */
export function LibraryToolbar({
  activeView,
  search,
  onSearchChange,
  searchBox,
  viewMode,
  onViewModeChange,
  onImport,
  onCreate,
  batchGroups,
  batchFilter,
  onBatchFilterChange,
}: LibraryToolbarProps) {
  const { t } = useTranslation();
  const createLabel =
    activeView === "batch" ? t("batch.createNew") : activeView === "schedule" ? t("schedule.new") : t("script.createNew");
  return (
    <div className="flex items-center gap-2 border-b border-border px-4 py-2">
      {/* The search box gives way first: the buttons keep their labels on one line. */}
      <div className="relative w-72 min-w-24">
        <Search size={14} className="pointer-events-none absolute top-1/2 left-2.5 -translate-y-1/2 text-foreground-subtle" />
        <input
          ref={searchBox}
          type="text"
          value={search}
          onChange={(event) => onSearchChange(event.target.value)}
          placeholder={`${t("script.searchPlaceholder")}  Ctrl+K`}
          aria-label={t("script.searchPlaceholder")}
          className="w-full rounded-md border border-border bg-surface-100 py-1.5 pr-2 pl-8 text-sm text-foreground outline-none focus:border-brand"
        />
      </div>
      {activeView === "batch" && batchGroups.length > 0 && (
        <SelectList
          aria-label={t("batch.allCategories")}
          value={batchFilter}
          options={[{ value: "", label: t("batch.allCategories") }, ...batchGroups.map((name) => ({ value: name, label: name }))]}
          onChange={onBatchFilterChange}
          className="max-w-48 rounded-md border border-border bg-surface-100 px-2 py-1.5 text-sm text-foreground outline-none focus:border-brand"
        />
      )}
      {activeView !== "batch" && (
        <div className="flex shrink-0 rounded-md border border-border">
          <ModeButton active={viewMode === "list"} label={t("script.listView")} onClick={() => onViewModeChange("list")}>
            <List size={15} />
          </ModeButton>
          <ModeButton active={viewMode === "grid"} label={t("script.gridView")} onClick={() => onViewModeChange("grid")}>
            <LayoutGrid size={15} />
          </ModeButton>
        </div>
      )}
      <div className="flex-1" />
      <button
        type="button"
        onClick={onImport}
        className="flex shrink-0 items-center gap-1.5 rounded-md border border-border px-3 py-1.5 text-sm whitespace-nowrap text-foreground hover:bg-surface-200"
      >
        <Download size={15} />
        {t("script.import")}
      </button>
      <PrimaryButton onClick={onCreate}>{createLabel}</PrimaryButton>
    </div>
  );
}

function ModeButton({
  active,
  label,
  onClick,
  children,
}: {
  active: boolean;
  label: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={active}
      onClick={onClick}
      className={`px-2 py-1.5 ${active ? "bg-surface-300 text-foreground" : "text-foreground-muted hover:text-foreground"}`}
    >
      {children}
    </button>
  );
}
