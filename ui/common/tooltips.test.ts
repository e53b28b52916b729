import { fireEvent } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installTooltips, TOOLTIP_DELAY_MS } from "./tooltips";

let uninstall: () => void;
let button: HTMLButtonElement;
let below: HTMLButtonElement;

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = `<button title="Execute"><svg><path></path></svg></button><button title="Stop">next</button>`;
  [button, below] = Array.from(document.querySelectorAll("button")) as [HTMLButtonElement, HTMLButtonElement];
  uninstall = installTooltips(document);
});
afterEach(() => {
  uninstall();
  vi.useRealTimers();
  document.body.innerHTML = "";
});

const tooltip = () => document.querySelector<HTMLElement>('[role="tooltip"]');
const hover = (element: Element) => {
  fireEvent.mouseOver(element, { clientX: 10, clientY: 10 });
  fireEvent.mouseMove(element, { clientX: 11, clientY: 10 });
  vi.advanceTimersByTime(TOOLTIP_DELAY_MS);
};

describe("the page's tooltips", () => {
  it("show the title once the pointer rests, take no pointer input, and keep the web view's own tooltip away", () => {
    fireEvent.mouseOver(button.querySelector("path")!, { clientX: 10, clientY: 10 });
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS - 1);
    expect(tooltip()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(tooltip()?.textContent).toBe("Execute");
    expect(tooltip()?.style.pointerEvents).toBe("none");
    expect(button.hasAttribute("title")).toBe(false);
  });

  it.each([
    ["the pointer leaves", () => fireEvent.mouseOut(button, { relatedTarget: document.body })],
    ["the pointer moves to the next control", () => fireEvent.mouseOver(below, { clientX: 10, clientY: 40 })],
    ["a button is pressed", () => fireEvent.mouseDown(button)],
    ["a click", () => fireEvent.click(button)],
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" })],
    ["the page scrolls", () => fireEvent.scroll(document)],
    ["a context menu opens", () => fireEvent.contextMenu(button)],
    ["the window loses focus", () => fireEvent.blur(window)],
  ])("hide when %s", (_what, act) => {
    hover(button);
    expect(tooltip()).not.toBeNull();
    act();
    expect(tooltip()).toBeNull();
  });

  it("give the title back when the pointer leaves", () => {
    hover(button);
    fireEvent.mouseOut(button, { relatedTarget: document.body });
    expect(button.getAttribute("title")).toBe("Execute");
  });

  it("stay away after a click until the pointer enters again", () => {
    hover(button);
    fireEvent.click(button);
    fireEvent.mouseMove(button, { clientX: 12, clientY: 10 });
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS * 2);
    expect(tooltip()).toBeNull();
    fireEvent.mouseOut(button, { relatedTarget: document.body });
    hover(button);
    expect(tooltip()?.textContent).toBe("Execute");
  });

  it("follow a title the page changes while the pointer is on the control", () => {
    hover(button);
    button.setAttribute("title", "Stop");
    fireEvent.mouseMove(button, { clientX: 12, clientY: 10 });
    expect(tooltip()?.textContent).toBe("Stop");
    fireEvent.mouseOut(button, { relatedTarget: document.body });
    expect(button.getAttribute("title")).toBe("Stop");
  });

  it("follow the control that comes under a resting pointer, without an \"over\" for it", () => {
    hover(button);
    fireEvent.mouseMove(below, { clientX: 11, clientY: 10 });
    expect(tooltip()).toBeNull();
    expect(button.getAttribute("title")).toBe("Execute");
    vi.advanceTimersByTime(TOOLTIP_DELAY_MS);
    expect(tooltip()?.textContent).toBe("Stop");
  });

  it("go when their control is taken off the page", () => {
    hover(button);
    button.remove();
    fireEvent.mouseMove(document.body, { clientX: 12, clientY: 10 });
    expect(tooltip()).toBeNull();
  });
});
