// The pages draw the tooltips of their `title` attributes themselves. The web
// view's own tooltips are windows of the desktop: they stay up after a click
// and can take the next click meant for the control beneath them. The page's
// tooltip takes no pointer input and goes on leave, on a press of a button or
// a key (Escape among them), on scrolling and when the window loses focus.

import { placePopup } from "./placement";

export const TOOLTIP_DELAY_MS = 400;

// While the pointer is on an element, its `title` is kept here instead of on
// the element, so the web view does not show its own tooltip as well; it goes
// back when the pointer leaves.
const KEPT_TITLE = "data-kept-title";
const POINTER_GAP = { x: 12, y: 18 };

export function installTooltips(doc: Document = document): () => void {
  const view = doc.defaultView;
  let owner: Element | null = null;
  let tip: HTMLDivElement | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let at = { x: 0, y: 0 };
  // After a press the tooltip stays away until the pointer enters anew.
  let dismissed = false;

  const clearTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const removeTip = () => {
    tip?.remove();
    tip = null;
  };
  // A title the page set while the pointer was on the element replaces the kept one.
  const takeTitle = (element: Element) => {
    const title = element.getAttribute("title");
    if (title === null) return;
    element.setAttribute(KEPT_TITLE, title);
    element.removeAttribute("title");
    if (tip) tip.textContent = title;
  };
  const release = () => {
    clearTimer();
    removeTip();
    if (owner && !owner.hasAttribute("title")) {
      const kept = owner.getAttribute(KEPT_TITLE);
      if (kept !== null) owner.setAttribute("title", kept);
    }
    owner?.removeAttribute(KEPT_TITLE);
    owner = null;
    dismissed = false;
  };
  const dismiss = () => {
    clearTimer();
    removeTip();
    dismissed = true;
  };

  const show = () => {
    timer = null;
    const text = owner?.getAttribute(KEPT_TITLE) ?? "";
    if (!owner || !owner.isConnected || text === "") return;
    tip = doc.createElement("div");
    tip.setAttribute("role", "tooltip");
    tip.className =
      "fixed z-[9999] rounded-md border border-border-strong bg-surface-100 px-2 py-1 text-[11px] whitespace-pre-line text-foreground shadow-lg";
    Object.assign(tip.style, { pointerEvents: "none", maxWidth: "320px", left: "0px", top: "0px" });
    tip.textContent = text;
    doc.body.appendChild(tip);
    place(tip, at, view);
  };
  const wait = () => {
    clearTimer();
    if (!dismissed) timer = setTimeout(show, TOOLTIP_DELAY_MS);
  };

  // The element under the pointer with a title; a page that moves beneath a
  // resting pointer may send no "over" for it, so each move checks again.
  const follow = (event: MouseEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    const element = target?.closest(`[title], [${KEPT_TITLE}]`) ?? null;
    at = { x: event.clientX, y: event.clientY };
    if (element !== owner) {
      release();
      if (!element) return;
      owner = element;
      takeTitle(element);
      wait();
      return;
    }
    if (!owner) return;
    takeTitle(owner);
    // Like the desktop's tooltips: shown after the pointer rests, then left in place.
    if (!tip && event.type === "mousemove") wait();
  };
  const onOut = (event: MouseEvent) => {
    if (!owner) return;
    const next = event.relatedTarget instanceof Node ? event.relatedTarget : null;
    if (next && owner.contains(next)) return;
    release();
  };

  const listeners: Array<[EventTarget, string, EventListener]> = [
    [doc, "mouseover", follow as EventListener],
    [doc, "mousemove", follow as EventListener],
    [doc, "mouseout", onOut as EventListener],
    [doc, "mousedown", dismiss],
    [doc, "click", dismiss],
    [doc, "contextmenu", dismiss],
    [doc, "wheel", dismiss],
    [doc, "scroll", dismiss],
    [doc, "keydown", dismiss],
  ];
  if (view) listeners.push([view, "blur", release]);
  for (const [target, name, listener] of listeners) target.addEventListener(name, listener, true);
  return () => {
    for (const [target, name, listener] of listeners) target.removeEventListener(name, listener, true);
    release();
  };
}

// Below and right of the pointer, above it near the window's foot, moved back
// inside the window when it would cross an edge.
function place(tip: HTMLElement, at: { x: number; y: number }, view: Window | null) {
  const viewport = { width: view?.innerWidth ?? Infinity, height: view?.innerHeight ?? Infinity };
  const box = tip.getBoundingClientRect();
  const pointer = { left: at.x + POINTER_GAP.x, right: at.x + POINTER_GAP.x, top: at.y - 8, bottom: at.y + POINTER_GAP.y };
  const { left, top } = placePopup(pointer, box, viewport);
  tip.style.left = `${left}px`;
  tip.style.top = `${top}px`;
}
