import { Check, ChevronDown } from "lucide-react";
import {
  memo,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { activeAfterKey, initialActive, typeAheadMatch, type ListOption } from "./listKeys";
import { usePopupPlacement } from "./usePopupPlacement";

export type { ListOption } from "./listKeys";

type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "value" | "onChange" | "children" | "type">;

export interface SelectListProps extends ButtonProps {
  value: string;
  options: readonly ListOption[];
  onChange(value: string): void;
  /** Shown on the control while the value is none of the options. */
  placeholder?: string;
  /** Drawn at the control's right end in place of the arrow. */
  trailing?: ReactNode;
}

// Typed letters count as one text while they come this close together.
const TYPE_AHEAD_MS = 700;

// Up to this many options the control is as wide as its longest one; a longer
// list (every script of the library) is sized by its chosen entry alone.
const SIZED_BY_EVERY_OPTION = 100;

/**
 * A drop-down list drawn by the page, in the theme's colours: the desktop's
 * web view draws a native <select>'s open list itself, in the system's
 * colours, and lets it run off the window. The list opens below the control,
 * or above it when the room below is too small, and scrolls when neither
 * side holds it. Keys as in a native list: the arrows, Home, End, Page Up and
 * Down, letters to jump, Enter or Space to choose, Escape to close (only the
 * list, not a dialog around it). A press outside closes it and still reaches
 * what was pressed.
 */
export function SelectList({ value, options, onChange, placeholder = "", trailing, className, ...button }: SelectListProps) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const [control, setControl] = useState<HTMLButtonElement | null>(null);
  const listId = useId();
  const typed = useRef({ text: "", at: 0 });
  const chosen = options.find((option) => option.value === value);

  const show = () => {
    // A click does not focus a button in every web view; the keys must reach it.
    control?.focus({ preventScroll: true });
    setActive(initialActive(options, value));
    setOpen(true);
  };
  const choose = (at: number) => {
    const option = options[at];
    if (!option || option.disabled) return;
    setOpen(false);
    if (option.value !== value) onChange(option.value);
  };
  const typeAhead = (letter: string) => {
    const now = Date.now();
    const text = now - typed.current.at < TYPE_AHEAD_MS ? typed.current.text + letter : letter;
    typed.current = { text, at: now };
    const found = typeAheadMatch(options, active, text);
    if (found >= 0) setActive(found);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (!open) {
      if (["ArrowDown", "ArrowUp", "Enter", " "].includes(event.key)) {
        event.preventDefault();
        show();
      }
      return;
    }
    if (event.key === "Tab") {
      setOpen(false);
      return;
    }
    const moved = activeAfterKey(options, active, event.key);
    if (moved !== null) setActive(moved);
    // A space right after letters is part of the typed text, as in a native list.
    else if (event.key === "Enter" || (event.key === " " && Date.now() - typed.current.at >= TYPE_AHEAD_MS)) choose(active);
    else if (event.key === "Escape") setOpen(false);
    else if (event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) typeAhead(event.key);
    else return;
    // The open list's keys are its own: Escape or Enter must not also close
    // or submit a dialog around it.
    event.preventDefault();
    event.stopPropagation();
  };

  return (
    <>
      <button
        {...button}
        ref={setControl}
        type="button"
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={open && active >= 0 ? `${listId}-${active}` : undefined}
        className={`flex items-center gap-1 text-left ${className ?? ""}`}
        onClick={() => (open ? setOpen(false) : show())}
        onKeyDown={onKeyDown}
        onBlur={() => setOpen(false)}
      >
        <ChosenLabel options={options} text={chosen ? chosen.label : placeholder} placeholder={placeholder} />
        {trailing ?? <ChevronDown size={12} aria-hidden="true" className="shrink-0 opacity-60" />}
      </button>
      {open && control && (
        <OpenList
          id={listId}
          control={control}
          options={options}
          value={value}
          active={active}
          label={button["aria-label"]}
          onHover={setActive}
          onChoose={choose}
          onClose={() => setOpen(false)}
        />
      )}
    </>
  );
}

/**
 * The chosen entry's text, in a box as wide as the longest option, as a
 * native list is: choosing another entry must not resize the control and move
 * what stands beside it under the pointer. A narrower control still cuts the
 * text with an ellipsis.
 */
function ChosenLabel({ options, text, placeholder }: { options: readonly ListOption[]; text: string; placeholder: string }) {
  const sizers = options.length <= SIZED_BY_EVERY_OPTION ? [placeholder, ...options.map((option) => option.label)] : [];
  return (
    <span className="grid min-w-0 flex-1">
      {sizers.map((label, at) => (
        // Drawn by CSS, so that the control's text stays the chosen entry's alone.
        <span
          key={at}
          aria-hidden="true"
          data-label={label}
          className="invisible col-start-1 row-start-1 h-0 overflow-hidden whitespace-nowrap after:content-[attr(data-label)]"
        />
      ))}
      <span className="col-start-1 row-start-1 min-w-0 truncate">{text}</span>
    </span>
  );
}

interface OpenListProps {
  id: string;
  control: HTMLButtonElement;
  options: readonly ListOption[];
  value: string;
  active: number;
  label: string | undefined;
  onHover(at: number): void;
  onChoose(at: number): void;
  onClose(): void;
}

/** The open list, drawn on the page's body so that no card or dialog clips it. */
function OpenList({ id, control, options, value, active, label, onHover, onChoose, onClose }: OpenListProps) {
  const list = usePopupPlacement<HTMLUListElement>(() => control.getBoundingClientRect(), { gap: 2 });
  useOutsidePressOrScroll([control, list], onClose);

  useLayoutEffect(() => {
    list.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [active, list]);

  // One callback for every row, so that a row redraws only when its own state changes.
  const latestChoose = useRef(onChoose);
  useLayoutEffect(() => {
    latestChoose.current = onChoose;
  });
  const choose = useCallback((at: number) => latestChoose.current(at), []);

  const { fontSize, fontFamily } = getComputedStyle(control);
  return createPortal(
    <ul
      ref={list}
      id={id}
      role="listbox"
      aria-label={label}
      data-select-list=""
      className="animate-fade-in fixed z-[1000] overflow-y-auto rounded-md border border-border-strong bg-surface-100 py-1 text-foreground shadow-xl outline-none"
      style={{ minWidth: control.offsetWidth, maxWidth: "min(480px, calc(100vw - 8px))", fontSize, fontFamily }}
      // The keyboard stays with the control, and the press never takes its
      // focus; a popup around the control must not take it for a press outside.
      onMouseDown={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
      onClick={(event) => event.stopPropagation()}
    >
      {options.map((option, at) => (
        <OptionRow
          key={`${option.value}-${at}`}
          id={`${id}-${at}`}
          at={at}
          option={option}
          chosen={option.value === value}
          active={at === active}
          onHover={onHover}
          onChoose={choose}
        />
      ))}
    </ul>,
    document.body,
  );
}

interface OptionRowProps {
  id: string;
  at: number;
  option: ListOption;
  chosen: boolean;
  active: boolean;
  onHover(at: number): void;
  onChoose(at: number): void;
}

/** One entry of the open list: moving the active entry redraws two rows, not thousands. */
const OptionRow = memo(function OptionRow({ id, at, option, chosen, active, onHover, onChoose }: OptionRowProps) {
  return (
    <li
      id={id}
      data-index={at}
      role="option"
      aria-selected={chosen}
      aria-disabled={option.disabled || undefined}
      className={`flex cursor-default items-center gap-2 px-2 py-1 whitespace-nowrap ${active ? "bg-surface-300" : ""} ${
        option.disabled ? "text-foreground-muted" : ""
      }`}
      onMouseMove={() => !option.disabled && !active && onHover(at)}
      onClick={() => onChoose(at)}
    >
      <Check size={12} aria-hidden="true" className={`shrink-0 ${chosen ? "" : "invisible"}`} />
      <span className="min-w-0 truncate">{option.label}</span>
    </li>
  );
});

/**
 * Closes the list at a press outside it and its control (the press still
 * reaches what it was on) and when something beneath it scrolls the control
 * away, which would leave the list behind it. The first entry is the control.
 */
function useOutsidePressOrScroll(inside: readonly (HTMLElement | { current: HTMLElement | null })[], onClose: () => void) {
  const latest = useRef(onClose);
  useLayoutEffect(() => {
    latest.current = onClose;
  });
  useEffect(() => {
    const contains = (target: EventTarget | null) =>
      target instanceof Node &&
      inside.some((entry) => (entry instanceof HTMLElement ? entry : entry.current)?.contains(target));
    const onPress = (event: MouseEvent) => {
      if (!contains(event.target)) latest.current();
    };
    // A scroll closes the list only when it moved the control: a scroll that
    // was under way as the list opened (a control scrolled into view just
    // before the press) leaves it where it is.
    const anchor = inside[0] instanceof HTMLElement ? inside[0] : inside[0]?.current;
    const opened = anchor?.getBoundingClientRect();
    const onScroll = (event: Event) => {
      if (contains(event.target)) return;
      const now = anchor?.getBoundingClientRect();
      if (!opened || !now || Math.abs(now.top - opened.top) > 0.5 || Math.abs(now.left - opened.left) > 0.5) latest.current();
    };
    document.addEventListener("mousedown", onPress, true);
    document.addEventListener("scroll", onScroll, true);
    return () => {
      document.removeEventListener("mousedown", onPress, true);
      document.removeEventListener("scroll", onScroll, true);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the elements are fixed while the list is open
  }, []);
}
