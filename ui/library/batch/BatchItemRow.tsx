import { useSortable } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { GripVertical, Trash2 } from "lucide-react";
import { useTranslation } from "react-i18next";

export interface BatchItemRowProps {
  /** Its drag identity. */
  id: string;
  /** Its position from 0. */
  index: number;
  name: string;
  onRemove: () => void;
}

/** One script of the batch editor's list; it is dragged by its handle only. */
export function BatchItemRow({ id, index, name, onRemove }: BatchItemRowProps) {
  const { t } = useTranslation();
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id });
  return (
    <li
      ref={setNodeRef}
      data-testid="batch-item"
      style={{ transform: CSS.Transform.toString(transform), transition, opacity: isDragging ? 0.3 : 1 }}
      className="flex items-center gap-2 rounded-md border border-border bg-surface-100 px-2 py-1.5 text-sm"
    >
      <button
        type="button"
        ref={setActivatorNodeRef}
        aria-label={t("batch.dragHandle")}
        className="cursor-grab touch-none text-foreground-subtle hover:text-foreground"
        {...attributes}
        {...listeners}
      >
        <GripVertical size={14} />
      </button>
      <span className="w-6 shrink-0 text-right text-xs text-foreground-subtle tabular-nums">{index + 1}.</span>
      <span className="min-w-0 flex-1 truncate text-foreground">{name}</span>
      <button
        type="button"
        aria-label={t("batch.remove")}
        title={t("batch.remove")}
        onClick={onRemove}
        className="rounded p-1 text-foreground-subtle hover:bg-surface-300 hover:text-kanagawa-red"
      >
        <Trash2 size={12} />
      </button>
    </li>
  );
}
