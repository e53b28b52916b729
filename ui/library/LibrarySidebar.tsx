import { useMemo, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import type { ScriptSummary } from "../api/types";
import { categoryCounts } from "./categories";
import { CategoryList } from "./CategoryList";
import { CategoryMenu } from "./CategoryMenu";
import { Divider, Section } from "./SidebarParts";
import { quickAccessViews, ViewRows, workflowViews } from "./SidebarViews";
import type { LibraryView } from "./sidebarState";
import { useInlineNameInput } from "./useInlineNameInput";

export interface LibrarySidebarProps {
  scripts: ScriptSummary[];
  activeView: LibraryView;
  activeCategory: string | null;
  customCategories: string[];
  batchCount?: number;
  scheduleCount?: number;
  onViewChange: (view: LibraryView) => void;
  onCategoryChange: (name: string | null) => void;
  onCategoryAdd: (name: string) => void;
  onCategoryRename: (oldName: string, newName: string) => void;
  onCategoryDelete: (name: string) => void;
  onCategoryExport: (name: string) => void;
  onCategoryCreateScript: (name: string) => void;
}

/** The library's left column: views, categories and the category actions. */
export function LibrarySidebar(props: LibrarySidebarProps) {
  const { scripts, activeView, activeCategory, customCategories, onViewChange, onCategoryChange } = props;
  const { t } = useTranslation();
  const categories = useMemo(() => categoryCounts(scripts, customCategories), [scripts, customCategories]);
  const [menu, setMenu] = useState<{ name: string; x: number; y: number } | null>(null);

  const taken = (name: string) =>
    categories.some((category) => category.name === name) || customCategories.includes(name);

  const adding = useInlineNameInput<true>(
    (_new, name) => (name === "" ? "close" : taken(name) ? "refuse" : "accept"),
    (_new, name) => {
      props.onCategoryAdd(name);
      onViewChange("all");
      onCategoryChange(name);
    },
  );
  const renaming = useInlineNameInput<string>(
    (oldName, name) => (name === "" || name === oldName ? "close" : taken(name) ? "refuse" : "accept"),
    (oldName, name) => props.onCategoryRename(oldName, name),
  );

  const selectView = (view: LibraryView) => {
    onViewChange(view);
    onCategoryChange(null);
  };
  const selectCategory = (name: string) => {
    onViewChange("all");
    onCategoryChange(activeCategory === name ? null : name);
  };
  const openMenu = (event: MouseEvent, name: string) => {
    event.preventDefault();
    setMenu({ name, x: event.clientX, y: event.clientY });
  };

  const counts = { scripts, batchCount: props.batchCount ?? 0, scheduleCount: props.scheduleCount ?? 0 };
  const viewRows = (items: ReturnType<typeof quickAccessViews>) => (
    <ViewRows items={items} activeView={activeView} activeCategory={activeCategory} onSelect={selectView} />
  );

  return (
    <aside className="flex h-full w-[240px] shrink-0 flex-col border-r border-border bg-background py-3">
      <Section title={t("sidebar.quickAccess")}>{viewRows(quickAccessViews(counts))}</Section>
      <Divider />
      <CategoryList
        categories={categories}
        marked={activeView === "all" ? activeCategory : null}
        adding={adding}
        renaming={renaming}
        onSelect={selectCategory}
        onContextMenu={openMenu}
      />
      <Divider />
      <Section title={t("sidebar.workflow")}>{viewRows(workflowViews(counts))}</Section>

      {menu && (
        <CategoryMenu
          {...menu}
          onClose={() => setMenu(null)}
          onRename={(name) => renaming.open(name, name)}
          onCreateScript={props.onCategoryCreateScript}
          onExport={props.onCategoryExport}
          onDelete={props.onCategoryDelete}
        />
      )}
    </aside>
  );
}
