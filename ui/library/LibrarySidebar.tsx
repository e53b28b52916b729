import {
  Calendar,
  ClipboardList,
  Clock,
  FileCode,
  Globe,
  Link2,
  Pencil,
  Plus,
  Star,
  Trash2,
  Upload,
  type LucideIcon,
} from "lucide-react";
import {
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { useTranslation } from "react-i18next";
import type { Script } from "../api/types";
import { categoryColor, categoryCounts } from "./categories";
import type { LibraryView } from "./sidebarState";

export interface LibrarySidebarProps {
  scripts: Script[];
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

interface ViewItem {
  id: LibraryView;
  label: string;
  icon: LucideIcon;
  /** null: no count; otherwise shown when above 0 unless `always`. */
  count: number | null;
  always?: boolean;
}

const REJECT_CLASS = "field-card-reject";
// A refusal moves the focus back into the input, and the blur that can follow
// must not commit (and refuse) the same text again.
const BLUR_GUARD_MS = 50;
// The category menu's delete item keeps this light red in every theme.
const DELETE_RED = "#F87171";

/** The library's left column: views, categories and the category actions. */
export function LibrarySidebar({
  scripts,
  activeView,
  activeCategory,
  customCategories,
  batchCount = 0,
  scheduleCount = 0,
  onViewChange,
  onCategoryChange,
  onCategoryAdd,
  onCategoryRename,
  onCategoryDelete,
  onCategoryExport,
  onCategoryCreateScript,
}: LibrarySidebarProps) {
  const { t } = useTranslation();
  const categories = useMemo(() => categoryCounts(scripts, customCategories), [scripts, customCategories]);

  const [menu, setMenu] = useState<{ name: string; x: number; y: number } | null>(null);
  const [adding, setAdding] = useState(false);
  const [newName, setNewName] = useState("");
  const [renaming, setRenaming] = useState<string | null>(null);
  const [renameText, setRenameText] = useState("");

  // Mirrors of the open inputs, read synchronously: a blur that arrives after
  // Enter or Escape closed an input must not commit it a second time.
  const addOpen = useRef(false);
  const renameOpen = useRef<string | null>(null);
  const addInput = useRef<HTMLInputElement>(null);
  const renameInput = useRef<HTMLInputElement>(null);
  const { refuse, blurGuarded } = useRefusal();

  const viewSelect = (view: LibraryView) => {
    onViewChange(view);
    onCategoryChange(null);
  };

  const categorySelect = (name: string) => {
    onViewChange("all");
    onCategoryChange(activeCategory === name ? null : name);
  };

  const taken = (name: string) =>
    categories.some((category) => category.name === name) || customCategories.includes(name);

  // ---- adding ----
  const openAdd = () => {
    if (addOpen.current) {
      addInput.current?.focus();
      return;
    }
    addOpen.current = true;
    setAdding(true);
  };
  const closeAdd = () => {
    addOpen.current = false;
    setAdding(false);
    setNewName("");
  };
  const commitAdd = (text: string) => {
    if (!addOpen.current) return;
    const name = text.trim();
    if (name === "") {
      closeAdd();
    } else if (taken(name)) {
      refuse(addInput.current);
    } else {
      closeAdd();
      onCategoryAdd(name);
      onViewChange("all");
      onCategoryChange(name);
    }
  };

  // ---- renaming ----
  const startRename = (name: string) => {
    renameOpen.current = name;
    setRenaming(name);
    setRenameText(name);
  };
  const endRename = () => {
    renameOpen.current = null;
    setRenaming(null);
  };
  const commitRename = (text: string) => {
    const oldName = renameOpen.current;
    if (oldName === null) return;
    const name = text.trim();
    if (name === "" || name === oldName) {
      endRename();
    } else if (taken(name)) {
      refuse(renameInput.current);
    } else {
      endRename();
      onCategoryRename(oldName, name);
    }
  };

  // ---- the category menu ----
  const menuBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menu) return;
    const closeOutside = (event: globalThis.MouseEvent) => {
      if (!menuBox.current?.contains(event.target as Node)) setMenu(null);
    };
    document.addEventListener("mousedown", closeOutside);
    return () => document.removeEventListener("mousedown", closeOutside);
  }, [menu]);

  const openMenu = (event: MouseEvent, name: string) => {
    event.preventDefault();
    setMenu({ name, x: event.clientX, y: event.clientY });
  };
  const menuAction = (action: (name: string) => void) => () => {
    if (!menu) return;
    setMenu(null);
    action(menu.name);
  };

  const quickAccess: ViewItem[] = [
    { id: "all", label: t("sidebar.allScripts"), icon: ClipboardList, count: scripts.length, always: true },
    {
      id: "favorites",
      label: t("sidebar.favorites"),
      icon: Star,
      count: scripts.filter((script) => script.favorite).length,
    },
    { id: "recent", label: t("sidebar.recent"), icon: Clock, count: null },
  ];
  const workflow: ViewItem[] = [
    {
      id: "browser",
      label: t("sidebar.browser"),
      icon: Globe,
      count: scripts.filter((script) => script.script_type === "browser").length,
    },
    { id: "batch", label: t("sidebar.batch"), icon: Link2, count: batchCount },
    { id: "schedule", label: t("sidebar.schedule"), icon: Calendar, count: scheduleCount },
  ];

  const viewItems = (items: ViewItem[]) =>
    items.map((item) => {
      const Icon = item.icon;
      const shownCount = item.count !== null && (item.always || item.count > 0) ? item.count : null;
      return (
        <SidebarRow
          key={item.id}
          active={activeView === item.id && activeCategory === null}
          onClick={() => viewSelect(item.id)}
          lead={<Icon size={15} className="shrink-0" />}
          label={item.label}
          count={shownCount}
        />
      );
    });

  return (
    <aside className="flex h-full w-[240px] shrink-0 flex-col border-r border-border bg-background py-3">
      <Section title={t("sidebar.quickAccess")}>{viewItems(quickAccess)}</Section>
      <Divider />

      <div className="flex min-h-0 flex-1 flex-col">
        <Section
          title={t("sidebar.categories")}
          action={
            <button
              type="button"
              aria-label={t("sidebar.addCategory")}
              title={t("sidebar.addCategory")}
              onClick={openAdd}
              className="press rounded p-0.5 text-foreground-subtle hover:bg-surface-200 hover:text-foreground"
            >
              <Plus size={13} />
            </button>
          }
        />
        <div className="min-h-0 flex-1 overflow-y-auto px-2">
          {categories.map(({ name, count }) =>
            renaming === name ? (
              <div key={name} className="py-0.5">
                <CategoryInput
                  inputRef={renameInput}
                  value={renameText}
                  onChange={setRenameText}
                  onCommit={commitRename}
                  onCancel={endRename}
                  blurGuarded={blurGuarded}
                />
              </div>
            ) : (
              <SidebarRow
                key={name}
                active={activeView === "all" && activeCategory === name}
                onClick={() => categorySelect(name)}
                onContextMenu={(event) => openMenu(event, name)}
                lead={<CategoryDot name={name} />}
                label={name}
                count={count}
              />
            ),
          )}
          {adding && (
            <div className="py-0.5">
              <CategoryInput
                inputRef={addInput}
                value={newName}
                placeholder={t("sidebar.newCategoryPlaceholder")}
                onChange={setNewName}
                onCommit={commitAdd}
                onCancel={closeAdd}
                blurGuarded={blurGuarded}
              />
            </div>
          )}
        </div>
      </div>

      <Divider />
      <Section title={t("sidebar.workflow")}>{viewItems(workflow)}</Section>

      {menu && (
        <div
          ref={menuBox}
          role="menu"
          aria-label={menu.name}
          className="animate-fade-in fixed z-50 w-[176px] rounded-lg border border-border bg-surface-100 py-1 shadow-xl"
          style={{ left: menu.x, top: menu.y }}
        >
          <MenuItem
            icon={Pencil}
            label={t("sidebar.categoryMenu.rename")}
            onClick={() => {
              const name = menu.name;
              setMenu(null);
              startRename(name);
            }}
          />
          <MenuItem
            icon={FileCode}
            label={t("sidebar.categoryMenu.newScript")}
            onClick={menuAction(onCategoryCreateScript)}
          />
          <MenuItem icon={Upload} label={t("sidebar.categoryMenu.export")} onClick={menuAction(onCategoryExport)} />
          <div role="separator" className="my-1 border-t border-border" />
          <MenuItem
            icon={Trash2}
            label={t("sidebar.categoryMenu.delete")}
            color={DELETE_RED}
            onClick={menuAction(onCategoryDelete)}
          />
        </div>
      )}
    </aside>
  );
}

/**
 * Shakes a refused input, starting the animation afresh even when it is still
 * running, and hands it back the focus with its text selected.
 */
function useRefusal() {
  const guarded = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const refuse = (input: HTMLInputElement | null) => {
    guarded.current = true;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      guarded.current = false;
      timer.current = null;
    }, BLUR_GUARD_MS);
    if (!input) return;
    input.classList.remove(REJECT_CLASS);
    void input.offsetWidth; // a reflow, so the re-added class plays again
    input.classList.add(REJECT_CLASS);
    input.focus();
    input.select();
  };

  return { refuse, blurGuarded: () => guarded.current };
}

function CategoryInput({
  inputRef,
  value,
  placeholder,
  onChange,
  onCommit,
  onCancel,
  blurGuarded,
}: {
  inputRef: RefObject<HTMLInputElement | null>;
  value: string;
  placeholder?: string;
  onChange: (text: string) => void;
  onCommit: (text: string) => void;
  onCancel: () => void;
  blurGuarded: () => boolean;
}) {
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    // Enter also confirms an input method's conversion; that is not a commit.
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Enter") {
      event.preventDefault();
      onCommit(event.currentTarget.value);
    } else if (event.key === "Escape") {
      event.preventDefault();
      onCancel();
    }
  };
  return (
    <input
      ref={inputRef}
      type="text"
      autoFocus
      value={value}
      placeholder={placeholder}
      aria-label={placeholder}
      onChange={(event) => onChange(event.target.value)}
      onKeyDown={onKeyDown}
      onBlur={(event) => {
        if (!blurGuarded()) onCommit(event.currentTarget.value);
      }}
      className="w-full rounded-md border border-border bg-surface-100 px-2 py-1 text-sm text-foreground outline-none focus:border-brand"
    />
  );
}

function Section({ title, action, children }: { title: string; action?: ReactNode; children?: ReactNode }) {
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

function Divider() {
  return <div className="mx-3 my-2 border-t border-border" />;
}

function SidebarRow({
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
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {count !== null && <span className="shrink-0 text-xs text-foreground-subtle tabular-nums">{count}</span>}
    </button>
  );
}

function CategoryDot({ name }: { name: string }) {
  return (
    <span
      aria-hidden="true"
      className="inline-block size-[10px] shrink-0 rounded-full"
      style={{ backgroundColor: categoryColor(name) }}
    />
  );
}

function MenuItem({
  icon: Icon,
  label,
  color,
  onClick,
}: {
  icon: LucideIcon;
  label: string;
  color?: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm text-foreground hover:bg-surface-200"
      style={color ? { color } : undefined}
    >
      <Icon size={14} className="shrink-0" />
      {label}
    </button>
  );
}
