import { ChevronDown, ChevronUp } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useResizablePanel } from "./useResizablePanel";

/**
 * The strip under the library that holds the runs and their console. It is
 * resized with the splitter above it and can be folded to its header.
 */
export function JobsStrip({ collapsed, onToggleCollapsed }: { collapsed: boolean; onToggleCollapsed: () => void }) {
  const { t } = useTranslation();
  const { size, onMouseDown } = useResizablePanel({
    direction: "vertical",
    initialSize: 200,
    minSize: 48,
    maxSize: 500,
    storageKey: "dovex-list-panel-height",
    reverse: true,
  });
  return (
    <>
      {!collapsed && (
        <div
          role="separator"
          aria-orientation="horizontal"
          onMouseDown={onMouseDown}
          className="group cursor-row-resize py-[3px]"
        >
          <div className="h-0.5 bg-border group-hover:bg-brand/40 group-active:bg-brand/60" />
        </div>
      )}
      <section
        data-testid="jobs-strip"
        className="flex flex-col border-t border-border"
        style={collapsed ? undefined : { height: size }}
      >
        <header className="flex items-center gap-2 px-4 py-1.5 text-xs text-foreground-muted">
          <span className="font-medium">{t("common.console")}</span>
          <div className="flex-1" />
          <button
            type="button"
            aria-label={t(collapsed ? "common.console" : "common.close")}
            aria-expanded={!collapsed}
            onClick={onToggleCollapsed}
            className="rounded p-0.5 hover:bg-surface-200"
          >
            {collapsed ? <ChevronUp size={14} /> : <ChevronDown size={14} />}
          </button>
        </header>
        {!collapsed && (
          // The run list and console come with the run views.
          <p className="px-4 text-xs text-foreground-subtle">{t("placeholder.notAvailable")}</p>
        )}
      </section>
    </>
  );
}
