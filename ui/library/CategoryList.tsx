import { Plus } from "lucide-react";
import type { MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { MAX_TEXT_LENGTH } from "../api";
import type { InlineNameInput, NameInputProps } from "./useInlineNameInput";
import { CategoryDot, Section, SidebarRow } from "./SidebarParts";

export interface CategoryListProps {
  categories: { name: string; count: number }[];
  /** The category marked as selected, if any. */
  marked: string | null;
  adding: InlineNameInput<true>;
  renaming: InlineNameInput<string>;
  onSelect(name: string): void;
  onContextMenu(event: MouseEvent, name: string): void;
}

/**
 * The categories section of the sidebar: its heading with the add button, a
 * row per category (or the rename input in its place) and the add input.
 */
export function CategoryList({ categories, marked, adding, renaming, onSelect, onContextMenu }: CategoryListProps) {
  const { t } = useTranslation();
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <Section
        title={t("sidebar.categories")}
        action={
          <button
            type="button"
            aria-label={t("sidebar.addCategory")}
            title={t("sidebar.addCategory")}
            onClick={() => adding.open(true, "")}
            className="press rounded p-0.5 text-foreground-subtle hover:bg-surface-200 hover:text-foreground"
          >
            <Plus size={13} />
          </button>
        }
      />
      <div className="min-h-0 flex-1 overflow-y-auto px-2">
        {categories.map(({ name, count }) =>
          renaming.subject === name ? (
            <div key={name} className="py-0.5">
              <NameInput {...renaming.inputProps} />
            </div>
          ) : (
            <SidebarRow
              key={name}
              active={marked === name}
              onClick={() => onSelect(name)}
              onContextMenu={(event) => onContextMenu(event, name)}
              lead={<CategoryDot name={name} />}
              label={name}
              count={count}
            />
          ),
        )}
        {adding.subject !== null && (
          <div className="py-0.5">
            <NameInput {...adding.inputProps} placeholder={t("sidebar.newCategoryPlaceholder")} />
          </div>
        )}
      </div>
    </div>
  );
}

function NameInput({ placeholder, ...props }: NameInputProps & { placeholder?: string }) {
  return (
    <input
      {...props}
      type="text"
      maxLength={MAX_TEXT_LENGTH}
      autoFocus
      placeholder={placeholder}
      aria-label={placeholder}
      className="w-full rounded-md border border-border bg-surface-100 px-2 py-1 text-sm text-foreground outline-none focus:border-brand"
    />
  );
}
