// The refusal effect of the stylesheet: a short shake with a red edge.
const REJECT_CLASS = "field-card-reject";

export interface ShakeOptions {
  /**
   * Keep the red edge after the shake: for an input that stays open with the
   * refused text, so the edge marks it until it is left.
   */
  keepEdge?: boolean;
}

/**
 * Plays the refusal effect on an element, from its start even when the last
 * one is still playing. Unless the edge is kept, the class goes when the
 * element's own animation ends.
 */
export function shake(element: HTMLElement, { keepEdge = false }: ShakeOptions = {}): void {
  element.classList.remove(REJECT_CLASS);
  void element.offsetWidth; // a reflow, so the re-added class plays again
  element.classList.add(REJECT_CLASS);
  if (keepEdge) return;
  const done = (event: Event) => {
    if (event.target !== element) return;
    element.classList.remove(REJECT_CLASS);
    element.removeEventListener("animationend", done);
  };
  element.addEventListener("animationend", done);
}
