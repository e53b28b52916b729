import { ChevronLeft, ChevronRight } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type Ref } from "react";
import { useTranslation } from "react-i18next";
import { usePopupPlacement } from "../common/usePopupPlacement";
import { addDays, addMonths, dateParts, monthWeeks, today } from "./dateText";

// The room kept between the calendar and its field.
const GAP = 4;

const utc = (iso: string) => {
  const parts = dateParts(iso) ?? { year: 1970, month: 1, day: 1 };
  return Date.UTC(parts.year, parts.month - 1, parts.day);
};

const KEY_STEPS: Record<string, (iso: string) => string> = {
  ArrowLeft: (iso) => addDays(iso, -1),
  ArrowRight: (iso) => addDays(iso, 1),
  ArrowUp: (iso) => addDays(iso, -7),
  ArrowDown: (iso) => addDays(iso, 7),
  PageUp: (iso) => addMonths(iso, -1),
  PageDown: (iso) => addMonths(iso, 1),
};

export interface CalendarProps {
  /** The field it belongs to; it is drawn beside it. */
  anchor: HTMLElement;
  /** The field's day, or null when it holds none. */
  value: string | null;
  /** Whether the keyboard moves into the days as it opens. */
  takeFocus: boolean;
  onPick: (iso: string) => void;
  ref: Ref<HTMLDivElement>;
}

/**
 * A month of days to pick one from, drawn in the page over what lies below
 * its field: it never holds the pointer or the keyboard, so a press elsewhere
 * reaches what it was meant for (the field that owns the calendar closes it).
 */
export function Calendar({ anchor, value, takeFocus, onPick, ref }: CalendarProps) {
  const { t, i18n } = useTranslation();
  const [active, setActive] = useState(() => value ?? today());
  // Under its field, its right edge at the field's, or over it where the window has no room below.
  const boxRef = usePopupPlacement<HTMLDivElement>(() => anchor.getBoundingClientRect(), { gap: GAP, align: "end" });
  const grid = useRef<HTMLDivElement>(null);

  // A day typed into the field shows its month.
  const [shownValue, setShownValue] = useState(value);
  if (value !== shownValue) {
    setShownValue(value);
    if (value !== null) setActive(value);
  }
  const focusActive = useRef(takeFocus);
  useEffect(() => {
    if (!focusActive.current) return;
    grid.current?.querySelector<HTMLButtonElement>('[tabindex="0"]')?.focus();
  }, [active]);

  const language = i18n.language;
  const title = new Intl.DateTimeFormat(language, { year: "numeric", month: "long", timeZone: "UTC" }).format(utc(active));
  const weekday = new Intl.DateTimeFormat(language, { weekday: "short", timeZone: "UTC" });
  const fullDay = new Intl.DateTimeFormat(language, { dateStyle: "full", timeZone: "UTC" });
  const weeks = monthWeeks(active);
  const month = active.slice(0, 7);
  const now = today();

  const move = (event: KeyboardEvent) => {
    const step = KEY_STEPS[event.key];
    if (!step) return;
    event.preventDefault();
    focusActive.current = true;
    setActive(step(active));
  };
  const turn = (months: number) => setActive(addMonths(active, months));
  const arrow = "press rounded p-1 text-foreground-muted hover:bg-surface-300 hover:text-foreground";

  return (
    <div
      ref={(element) => {
        boxRef.current = element;
        if (typeof ref === "function") ref(element);
        else if (ref) ref.current = element;
      }}
      role="dialog"
      aria-label={t("field.calendar")}
      data-testid="calendar"
      className="fixed z-[70] flex w-64 flex-col gap-1 overflow-y-auto rounded-md border border-border-strong bg-background p-2 text-xs text-foreground shadow-2xl"
    >
      <div className="flex items-center justify-between">
        <button type="button" aria-label={t("field.previousMonth")} className={arrow} onClick={() => turn(-1)}>
          <ChevronLeft size={14} />
        </button>
        <span className="font-medium" aria-live="polite">
          {title}
        </span>
        <button type="button" aria-label={t("field.nextMonth")} className={arrow} onClick={() => turn(1)}>
          <ChevronRight size={14} />
        </button>
      </div>
      <div ref={grid} role="grid" className="grid grid-cols-7 gap-0.5" onKeyDown={move}>
        {(weeks[0] ?? []).map((day) => (
          <span key={day} role="columnheader" className="py-1 text-center text-[11px] text-foreground-muted">
            {weekday.format(utc(day))}
          </span>
        ))}
        {weeks.flat().map((day) => {
          const chosen = day === value;
          // The chosen day on a tint of the brand colour: white on the brand
          // colour itself reads in no theme. Days of the months around are
          // fainter, still readable, as under the pointer.
          const tone = chosen
            ? "bg-brand/25 font-semibold text-foreground"
            : `${day.startsWith(month) ? "text-foreground" : "text-foreground-muted"} hover:bg-surface-200`;
          return (
            <button
              key={day}
              type="button"
              role="gridcell"
              data-date={day}
              aria-selected={chosen}
              aria-label={fullDay.format(utc(day))}
              tabIndex={day === active ? 0 : -1}
              className={`h-7 rounded tabular-nums ${tone} ${day === now ? "ring-1 ring-brand ring-inset" : ""}`}
              onClick={() => onPick(day)}
            >
              {Number(day.slice(8))}
            </button>
          );
        })}
      </div>
    </div>
  );
}
