import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { HoverTooltip } from "./HoverTooltip";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it("shows its text once the pointer rests for 300 ms, beside the pointer, and hides it on leaving", () => {
  render(
    <HoverTooltip content={"one\ntwo"}>
      <button type="button">target</button>
    </HoverTooltip>,
  );
  const target = screen.getByText("target");
  fireEvent.mouseEnter(target, { clientX: 10, clientY: 50 });
  act(() => { vi.advanceTimersByTime(200); });
  // Each move starts the wait again.
  fireEvent.mouseMove(target, { clientX: 20, clientY: 60 });
  act(() => { vi.advanceTimersByTime(299); });
  expect(screen.queryByRole("tooltip")).toBeNull();
  act(() => { vi.advanceTimersByTime(1); });
  const tip = screen.getByRole("tooltip");
  expect(tip.textContent).toBe("one\ntwo");
  expect([tip.style.left, tip.style.top, tip.style.maxWidth]).toEqual(["32px", "52px", "240px"]);
  fireEvent.mouseLeave(target);
  expect(screen.queryByRole("tooltip")).toBeNull();
});

it.each([
  ["a press", (target: HTMLElement) => fireEvent.mouseDown(target)],
  ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" })],
])("hides on %s while the pointer stays", (_what, press) => {
  render(
    <HoverTooltip content="tip">
      <button type="button">target</button>
    </HoverTooltip>,
  );
  const target = screen.getByText("target");
  fireEvent.mouseEnter(target, { clientX: 10, clientY: 50 });
  act(() => { vi.advanceTimersByTime(300); });
  expect(screen.getByRole("tooltip")).toBeTruthy();
  act(() => {
    press(target);
  });
  expect(screen.queryByRole("tooltip")).toBeNull();
});
