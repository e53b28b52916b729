import { FileCode, Globe } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { ScriptSummary } from "../api";
import { DelayedLoading } from "../shell/DelayedLoading";
import { viewTitleKey, type ScriptKind } from "./libraryView";
import { PrimaryButton } from "./PrimaryButton";
import { BatchView } from "./batch/BatchView";
import { ScheduleView } from "./schedule/ScheduleView";
import { ScriptList, type ScriptListProps } from "./ScriptList";
import type { LibraryView } from "./sidebarState";

export interface LibraryContentProps extends Omit<ScriptListProps, "scripts" | "scroller"> {
  loading: boolean;
  /** Every script of the library. */
  scripts: ScriptSummary[];
  /** The scripts the view shows. */
  shown: ScriptSummary[];
  activeView: LibraryView;
  activeCategory: string | null;
  search: string;
  /** The button of an empty view. */
  onCreate: (kind: ScriptKind) => void;
  workflow: WorkflowViewProps;
}

/** What the batch and schedule views get from the page. */
export interface WorkflowViewProps {
  batchFilter: string;
  onBatchGroupsChange: (groups: string[]) => void;
  onBatchCountChange: (count: number) => void;
  batchCreates: number;
  onScheduleCountChange: (count: number) => void;
  scheduleCreates: number;
}

// The script views' scroller takes its size from the page, never from its
// rows, so a change among the rows (the list turned into the grid, a row
// drawn for another script) is laid out inside it alone and only what changed
// is painted again. Without this, each such change laid out the whole column
// again, the jobs strip at its foot included, and the frame the window was
// sent grew from the toolbar to the window's bottom: drawn on the processor,
// a bitmap the size of the column to fill and copy for every click. Not for
// the set and schedule views: their dialogs are drawn inside them, fixed to
// the window, which a contained layout would confine to this box.
const CONTAINED = { contain: "size layout" } as const;

/** The view's title row and what the view shows: its scripts, an empty state or a view to come. */
export function LibraryContent(props: LibraryContentProps) {
  const { loading, scripts, shown, activeView, activeCategory, search, onCreate, workflow, ...list } = props;
  const { t } = useTranslation();
  const scroller = useRef<HTMLDivElement>(null);
  const isScriptView = activeView !== "batch" && activeView !== "schedule";
  const titleKey = viewTitleKey(activeView, activeCategory);
  const title = titleKey ? t(titleKey) : (activeCategory ?? "");

  let content;
  if (loading) {
    content = <DelayedLoading className="p-6 text-sm text-foreground-muted" />;
  } else if (activeView === "browser" && shown.length === 0 && search === "") {
    content = (
      <EmptyState icon={<Globe size={48} />} text={t("script.noBrowserScripts")}>
        <PrimaryButton onClick={() => onCreate("browser")}>{t("script.createFirst")}</PrimaryButton>
      </EmptyState>
    );
  } else if (activeView === "batch") {
    content = (
      <BatchView
        scripts={scripts}
        filterCategory={workflow.batchFilter}
        onGroupsChange={workflow.onBatchGroupsChange}
        onCountChange={workflow.onBatchCountChange}
        createTrigger={workflow.batchCreates}
      />
    );
  } else if (activeView === "schedule") {
    content = (
      <ScheduleView
        scripts={scripts}
        createTrigger={workflow.scheduleCreates}
        onCountChange={workflow.onScheduleCountChange}
      />
    );
  } else if (activeView !== "browser" && shown.length === 0 && search === "") {
    const libraryEmpty = scripts.length === 0;
    content = (
      <EmptyState icon={<FileCode size={48} />} text={t(libraryEmpty ? "script.noScripts" : "script.noMatchingScripts")}>
        {libraryEmpty && <PrimaryButton onClick={() => onCreate("standard")}>{t("script.createFirst")}</PrimaryButton>}
      </EmptyState>
    );
  } else {
    content = <ScriptList scripts={shown} scroller={scroller} {...list} />;
  }

  return (
    <>
      <div className="flex min-w-0 items-baseline gap-2 px-4 pt-3 pb-2">
        <h1 className="min-w-0 truncate text-base font-semibold text-foreground" title={title}>
          {title}
        </h1>
        {isScriptView && !loading && (
          <span className="shrink-0 text-xs text-foreground-muted">
            {t("script.scriptCount", { count: shown.length })}
          </span>
        )}
      </div>
      <div ref={scroller} className="min-h-0 flex-1 overflow-auto" style={isScriptView ? CONTAINED : undefined}>
        {content}
      </div>
    </>
  );
}

function EmptyState({ icon, text, children }: { icon: ReactNode; text: string; children?: ReactNode }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-foreground-subtle">
      {icon}
      <p className="text-sm text-foreground-muted">{text}</p>
      {children}
    </div>
  );
}
