import { useLayoutEffect, useRef, type FocusEvent, type RefObject } from "react";

/** The attribute that names the script an item of the list shows (`data-script-id` on rows and cards). */
const SCRIPT_ID_ATTRIBUTE = "data-script-id";

interface HeldFocus {
  script: string;
  /** Which of the item's controls, in document order. */
  control: number;
}

const itemOf = (node: EventTarget | null) =>
  node instanceof Element ? node.closest<HTMLElement>(`[${SCRIPT_ID_ATTRIBUTE}]`) : null;
const controlsOf = (item: HTMLElement) => Array.from(item.querySelectorAll<HTMLElement>("button, [tabindex]"));

/**
 * Keeps the keyboard focus on its script in a list whose items show the next
 * scripts as it scrolls (an item's elements are kept and given another
 * script): after each drawing, a focus left on an item that now shows another
 * script moves to the same control of the item showing its script, or leaves
 * the list when that script is no longer drawn, so a key press never acts on a
 * script the user did not choose. Spread the handlers on the items' container.
 */
export function useFocusOnScript(container: RefObject<HTMLElement | null>) {
  const held = useRef<HeldFocus | null>(null);

  useLayoutEffect(() => {
    const focus = held.current;
    const list = container.current;
    const active = document.activeElement;
    if (!focus || !list || !(active instanceof HTMLElement) || !list.contains(active)) return;
    if (itemOf(active)?.getAttribute(SCRIPT_ID_ATTRIBUTE) === focus.script) return;
    const item = Array.from(list.querySelectorAll<HTMLElement>(`[${SCRIPT_ID_ATTRIBUTE}]`)).find(
      (candidate) => candidate.getAttribute(SCRIPT_ID_ATTRIBUTE) === focus.script,
    );
    const control = item ? controlsOf(item)[focus.control] : undefined;
    if (control) control.focus({ preventScroll: true });
    else active.blur();
  });

  return {
    onFocus: (event: FocusEvent<HTMLElement>) => {
      const item = itemOf(event.target);
      const script = item?.getAttribute(SCRIPT_ID_ATTRIBUTE);
      held.current =
        item && script ? { script, control: controlsOf(item).indexOf(event.target as HTMLElement) } : null;
    },
    onBlur: (event: FocusEvent<HTMLElement>) => {
      if (!container.current?.contains(event.relatedTarget as Node | null)) held.current = null;
    },
  };
}
