// Finds the texts a page shows only in part: a text running past the box of
// an element that clips it (itself or an element around it, an ellipsis
// included; text inside a box that scrolls can be scrolled to), a button's
// label broken over lines, and
// a drop-down whose chosen entry is wider than the room it is drawn in.
import type { Locator } from "@playwright/test";

/** The texts shown in part within the element, each as its tag and text. */
export function cutTexts(scope: Locator): Promise<string[]> {
  return scope.evaluate((within) => {
    const found: string[] = [];
    const describe = (element: Element, text: string) =>
      `${element.tagName.toLowerCase()}${element.getAttribute("data-testid") ? `[${element.getAttribute("data-testid")}]` : ""} "${text}"`;
    const clips = (style: CSSStyleDeclaration) =>
      ["hidden", "clip"].includes(style.overflowX) || ["hidden", "clip"].includes(style.overflowY);
    const scrolls = (style: CSSStyleDeclaration) =>
      ["auto", "scroll"].includes(style.overflowX) || ["auto", "scroll"].includes(style.overflowY);
    const canvas = document.createElement("canvas").getContext("2d");
    for (const element of within.querySelectorAll<HTMLElement>("*")) {
      if (!element.checkVisibility({ opacityProperty: false, visibilityProperty: true })) continue;
      if (element instanceof HTMLSelectElement) {
        const chosen = element.selectedOptions[0]?.text ?? "";
        const style = getComputedStyle(element);
        if (chosen === "" || canvas === null) continue;
        canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        // A drawn arrow takes the end of a select that keeps its own look.
        const arrow = style.appearance === "none" ? 0 : 20;
        const room =
          element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - arrow;
        if (canvas.measureText(chosen).width > room + 1) found.push(describe(element, chosen));
        continue;
      }
      const own = [...element.childNodes].filter(
        (node) => node.nodeType === Node.TEXT_NODE && (node.textContent ?? "").trim() !== "",
      );
      if (own.length === 0) continue;
      const range = document.createRange();
      range.setStartBefore(own[0] as Node);
      range.setEndAfter(own[own.length - 1] as Node);
      const text = range.getBoundingClientRect();
      if (text.width === 0) continue;
      // A button's label is one line: broken over two, it no longer fits.
      if (element.closest("button") !== null) {
        const lines = new Set([...range.getClientRects()].filter((line) => line.width > 0).map((line) => Math.round(line.top)));
        if (lines.size > 1) {
          found.push(`${describe(element, (element.textContent ?? "").trim())} (on ${lines.size} lines)`);
          continue;
        }
      }
      for (let box: HTMLElement | null = element; box !== null && box !== document.body; box = box.parentElement) {
        const style = getComputedStyle(box);
        // Text in a box that scrolls can be scrolled to.
        if (scrolls(style)) break;
        // An inline box clips nothing, whatever its overflow says.
        if (!clips(style) || style.display === "inline") continue;
        const edge = box.getBoundingClientRect();
        // A box of no size shows nothing: a measure, not a label.
        if (edge.width === 0 || edge.height === 0) break;
        const left = edge.left + box.clientLeft;
        const right = left + box.clientWidth;
        const top = edge.top + box.clientTop;
        const bottom = top + box.clientHeight;
        if (text.left < left - 1 || text.right > right + 1 || text.top < top - 1 || text.bottom > bottom + 1) {
          found.push(describe(element, (element.textContent ?? "").trim()));
          break;
        }
      }
    }
    return found;
  });
}
