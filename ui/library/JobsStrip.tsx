import { ExecutionJobList } from "../execution/ExecutionJobList";
import { useResizablePanel } from "./useResizablePanel";

/**
 * The strip under the library that holds the runs and their console. It is
 * resized with the splitter above it and can be folded to its header.
 */
export function JobsStrip({ collapsed, onToggleCollapsed }: { collapsed: boolean; onToggleCollapsed: () => void }) {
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
        <ExecutionJobList collapsed={collapsed} onToggleCollapsed={onToggleCollapsed} />
      </section>
    </>
  );
}
