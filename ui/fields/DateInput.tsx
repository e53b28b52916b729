import { CalendarDays } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { Calendar } from "./Calendar";
import { dateParts, readDateText } from "./dateText";

export interface DateInputProps {
  id?: string;
  /** The field's text: "YYYY-MM-DD", empty, or what was typed that names no day. */
  value: string;
  onChange: (value: string) => void;
  /** The look of the text input; the calendar button sits at its end. */
  className: string;
}

/**
 * A date as text with a calendar beside it. An empty field shows its
 * placeholder, never a day it does not hold; a day typed by hand becomes
 * the field's "YYYY-MM-DD". The calendar is the page's own, not the web
 * view's: that one held the pointer and the keyboard until closed, so the next
 * click only closed it and the keys typed meanwhile were lost. This one closes
 * on a press or focus elsewhere, which goes on to where it was meant.
 */
export function DateInput({ id, value, onChange, className }: DateInputProps) {
  const { t } = useTranslation();
  // What is being typed, kept as typed until the field is left.
  const [draft, setDraft] = useState<string | null>(null);
  const [open, setOpen] = useState<{ anchor: HTMLElement; takeFocus: boolean } | null>(null);
  const control = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const popup = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (open === null) return undefined;
    const inside = (target: EventTarget | null) =>
      target instanceof Node && (control.current?.contains(target) === true || popup.current?.contains(target) === true);
    const close = () => setOpen(null);
    // Never prevented: the press or the focus goes on to what it was meant for.
    const press = (event: Event) => {
      if (!inside(event.target)) close();
    };
    // The calendar stands where the field stood when it opened: a scroll that
    // moves the field closes it. A scroll's event can come a frame after the
    // scroll (one that brought the field into view just before the click that
    // opened the calendar), so only a field that has moved since counts.
    const openedAt = open.anchor.getBoundingClientRect();
    const scroll = (event: Event) => {
      if (event.target instanceof Node && popup.current?.contains(event.target)) return;
      const now = open.anchor.getBoundingClientRect();
      if (now.top !== openedAt.top || now.left !== openedAt.left) close();
    };
    // Escape closes the calendar only, not the dialog it is in.
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.isComposing) return;
      event.preventDefault();
      event.stopPropagation();
      close();
      input.current?.focus();
    };
    document.addEventListener("pointerdown", press, true);
    document.addEventListener("focusin", press, true);
    document.addEventListener("keydown", key, true);
    window.addEventListener("scroll", scroll, true);
    return () => {
      document.removeEventListener("pointerdown", press, true);
      document.removeEventListener("focusin", press, true);
      document.removeEventListener("keydown", key, true);
      window.removeEventListener("scroll", scroll, true);
    };
  }, [open]);

  const shown = draft ?? value;
  const show = (takeFocus: boolean) => {
    if (control.current) setOpen({ anchor: control.current, takeFocus });
  };
  const pick = (day: string) => {
    setDraft(null);
    onChange(day);
    setOpen(null);
    input.current?.focus();
  };

  return (
    <div ref={control} className="relative flex w-full min-w-0 items-center">
      <input
        ref={input}
        id={id}
        type="text"
        autoComplete="off"
        spellCheck={false}
        className={`${className} pr-8`}
        placeholder={t("field.datePlaceholder")}
        value={shown}
        onChange={(event) => {
          setDraft(event.target.value);
          onChange(readDateText(event.target.value) ?? event.target.value);
        }}
        onBlur={() => setDraft(null)}
        onKeyDown={(event) => {
          if (event.altKey && event.key === "ArrowDown") {
            event.preventDefault();
            show(true);
          } else if (event.key === "Enter" && open !== null && !event.nativeEvent.isComposing) {
            // Enter takes the typed day and closes the calendar; it does not
            // also submit the form the field is in.
            event.preventDefault();
            setOpen(null);
          }
        }}
      />
      <button
        type="button"
        aria-label={t("field.chooseDate")}
        title={t("field.chooseDate")}
        aria-haspopup="dialog"
        aria-expanded={open !== null}
        className="press absolute right-1 rounded p-1 text-foreground-subtle hover:bg-surface-300 hover:text-foreground"
        onClick={(event) => {
          if (open !== null) {
            setOpen(null);
            return;
          }
          // A click keeps the keyboard in the field; Enter or Space on the button moves it into the days.
          // The field stays where it is: in a form that scrolls, bringing it
          // into view would scroll, which closes the calendar just opened.
          const byKeyboard = event.detail === 0;
          show(byKeyboard);
          if (!byKeyboard) input.current?.focus({ preventScroll: true });
        }}
      >
        <CalendarDays size={14} />
      </button>
      {open !== null &&
        createPortal(
          <Calendar
            ref={popup}
            anchor={open.anchor}
            value={dateParts(value) ? value : null}
            takeFocus={open.takeFocus}
            onPick={pick}
          />,
          document.body,
        )}
    </div>
  );
}
