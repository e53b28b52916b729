import { useEffect, useRef, useState, type ChangeEvent, type FocusEvent, type KeyboardEvent, type RefObject } from "react";
import { shake } from "../fields";

// A refusal moves the focus back into the input, and the blur that can follow
// must not commit (and refuse) the same text again.
const BLUR_GUARD_MS = 50;

/** What a typed name leads to: taken, refused with a shake, or the input closes without it. */
export type NameVerdict = "accept" | "refuse" | "close";

export interface NameInputProps {
  ref: RefObject<HTMLInputElement | null>;
  value: string;
  onChange(event: ChangeEvent<HTMLInputElement>): void;
  onKeyDown(event: KeyboardEvent<HTMLInputElement>): void;
  onBlur(event: FocusEvent<HTMLInputElement>): void;
}

export interface InlineNameInput<T> {
  /** What is being named, or null while the input is closed. */
  subject: T | null;
  /** Opens the input for the subject with a first text; when it is already open for it, focuses it. */
  open(subject: T, text: string): void;
  close(): void;
  inputProps: NameInputProps;
}

/**
 * A name typed into an input that appears in place: Enter or leaving the input
 * commits the trimmed text, Escape closes the input. `judge` decides what the
 * name leads to; `accept` receives a name that was taken, after the input closed.
 */
export function useInlineNameInput<T>(
  judge: (subject: T, name: string) => NameVerdict,
  accept: (subject: T, name: string) => void,
): InlineNameInput<T> {
  const [subject, setSubject] = useState<T | null>(null);
  const [text, setText] = useState("");
  // The open subject, read synchronously: a blur that arrives after Enter or
  // Escape closed the input must not commit it a second time.
  const openSubject = useRef<T | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const refusal = useRefusal();

  const open = (next: T, first: string) => {
    if (openSubject.current === next) {
      input.current?.focus();
      return;
    }
    openSubject.current = next;
    setSubject(next);
    setText(first);
  };
  const close = () => {
    openSubject.current = null;
    setSubject(null);
    setText("");
  };
  const commit = (typed: string) => {
    const current = openSubject.current;
    if (current === null) return;
    const name = typed.trim();
    const verdict = judge(current, name);
    if (verdict === "refuse") {
      refusal.refuse(input.current);
      return;
    }
    close();
    if (verdict === "accept") accept(current, name);
  };

  const inputProps: NameInputProps = {
    ref: input,
    value: text,
    onChange: (event) => setText(event.target.value),
    onKeyDown: (event) => {
      // Enter also confirms an input method's conversion; that is not a commit.
      if (event.nativeEvent.isComposing) return;
      if (event.key === "Enter") {
        event.preventDefault();
        commit(event.currentTarget.value);
      } else if (event.key === "Escape") {
        event.preventDefault();
        close();
      }
    },
    onBlur: (event) => {
      if (!refusal.blurGuarded()) commit(event.currentTarget.value);
    },
  };
  return { subject, open, close, inputProps };
}

/**
 * Shakes a refused input and hands it back the focus with its text selected;
 * for a moment after, a blur does not count.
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
    shake(input, { keepEdge: true });
    input.focus();
    input.select();
  };

  return { refuse, blurGuarded: () => guarded.current };
}
