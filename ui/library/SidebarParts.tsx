// The building blocks of the library's left column.
import type { MouseEvent, ReactNode } from "react";
import { categoryColor } from "./categories";

export function Section({ title, action, children }: { title: string; action?: ReactNode; children?: ReactNode }) {
  return (
    <div className="px-2">
      <div className="flex items-center justify-between px-2 pb-1">
        <h2 className="text-[10px] font-semibold tracking-wider text-foreground-subtle uppercase">{title}</h2>
        {action}
      </div>
      {children}
    </div>
  );
}

export function Divider() {
  return <div className="mx-3 my-2 border-t border-border" />;
}

export function SidebarRow({
  active,
  onClick,
  onContextMenu,
  lead,
  label,
  count,
}: {
  active: boolean;
  onClick: () => void;
  onContextMenu?: (event: MouseEvent) => void;
  lead: ReactNode;
  label: string;
  count: number | null;
}) {
  return (
    <button
      type="button"
      aria-current={active ? "page" : undefined}
      onClick={onClick}
      onContextMenu={onContextMenu}
      className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm ${
        active ? "bg-surface-300 text-foreground" : "text-foreground-muted hover:bg-surface-200 hover:text-foreground"
      }`}
    >
      {lead}
      <span className="min-w-0 flex-1 truncate" title={label}>
        {label}
      </span>
      {count !== null && <span className="shrink-0 text-xs text-foreground-subtle tabular-nums">{count}</span>}
    </button>
  );
}

export function CategoryDot({ name }: { name: string }) {
  return (
    <span
      aria-hidden="true"
      className="inline-block size-[10px] shrink-0 rounded-full"
      style={{ backgroundColor: categoryColor(name) }}
    />
  );
}
