import { Calendar, ClipboardList, Clock, Globe, Link2, Star, type LucideIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { TextKey } from "../i18n";
import type { ScriptSummary } from "../api/types";
import { SidebarRow } from "./SidebarParts";
import type { LibraryView } from "./sidebarState";

interface ViewItem {
  id: LibraryView;
  labelKey: TextKey;
  icon: LucideIcon;
  /** null: no count; otherwise shown when above 0 unless `always`. */
  count: number | null;
  always?: boolean;
}

export interface ViewCounts {
  scripts: ScriptSummary[];
  batchCount: number;
  scheduleCount: number;
}

/** The views of the section "Quick Access". */
export function quickAccessViews({ scripts }: ViewCounts): ViewItem[] {
  return [
    { id: "all", labelKey: "sidebar.allScripts", icon: ClipboardList, count: scripts.length, always: true },
    { id: "favorites", labelKey: "sidebar.favorites", icon: Star, count: scripts.filter((s) => s.favorite).length },
    { id: "recent", labelKey: "sidebar.recent", icon: Clock, count: null },
  ];
}

/** The views of the section "Automation". */
export function workflowViews({ scripts, batchCount, scheduleCount }: ViewCounts): ViewItem[] {
  return [
    {
      id: "browser",
      labelKey: "sidebar.browser",
      icon: Globe,
      count: scripts.filter((s) => s.script_type === "browser").length,
    },
    { id: "batch", labelKey: "sidebar.batch", icon: Link2, count: batchCount },
    { id: "schedule", labelKey: "sidebar.schedule", icon: Calendar, count: scheduleCount },
  ];
}

/** One row per view; a view is marked only while no category is selected. */
export function ViewRows({
  items,
  activeView,
  activeCategory,
  onSelect,
}: {
  items: ViewItem[];
  activeView: LibraryView;
  activeCategory: string | null;
  onSelect: (view: LibraryView) => void;
}) {
  const { t } = useTranslation();
  return items.map((item) => {
    const Icon = item.icon;
    const shownCount = item.count !== null && (item.always || item.count > 0) ? item.count : null;
    return (
      <SidebarRow
        key={item.id}
        active={activeView === item.id && activeCategory === null}
        onClick={() => onSelect(item.id)}
        lead={<Icon size={15} className="shrink-0" />}
        label={t(item.labelKey)}
        count={shownCount}
      />
    );
  });
}
