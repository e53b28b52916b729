import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { initCatalogue } from "../i18n";
import { DateInput } from "./DateInput";

initCatalogue("en");

const changes = vi.fn<(value: string) => void>();

function Form({ initial = "" }: { initial?: string }) {
  const [value, setValue] = useState(initial);
  return (
    <div>
      <DateInput
        id="day"
        className="input"
        value={value}
        onChange={(next) => {
          changes(next);
          setValue(next);
        }}
      />
      <input aria-label="user" />
    </div>
  );
}

const day = () => screen.getByPlaceholderText("YYYY-MM-DD") as HTMLInputElement;
const openCalendar = () => fireEvent.click(screen.getByRole("button", { name: "Choose a date" }), { detail: 1 });
const calendar = () => screen.queryByRole("dialog", { name: "Calendar" });

beforeEach(() => changes.mockClear());

describe("DateInput", () => {
  it("shows an empty field as its placeholder, never a day it does not hold", () => {
    render(<Form />);
    expect(day().value).toBe("");
    expect(day().type).toBe("text");
  });

  it("keeps a day typed by hand as typed until left, and hands over its YYYY-MM-DD", () => {
    render(<Form />);
    fireEvent.change(day(), { target: { value: "2026/1/5" } });
    expect(changes).toHaveBeenLastCalledWith("2026-01-05");
    expect(day().value).toBe("2026/1/5");
    fireEvent.blur(day());
    expect(day().value).toBe("2026-01-05");
    // A text that names no day is handed over as it is, for the form to refuse.
    fireEvent.change(day(), { target: { value: "2026-13-01" } });
    expect(changes).toHaveBeenLastCalledWith("2026-13-01");
  });

  it("opens at the field's month and hands over the day picked", () => {
    render(<Form initial="2026-02-10" />);
    openCalendar();
    expect(calendar()?.textContent).toContain("February 2026");
    fireEvent.click(screen.getByRole("gridcell", { name: /February 14, 2026/ }));
    expect(changes).toHaveBeenLastCalledWith("2026-02-14");
    expect(calendar()).toBeNull();
    expect(document.activeElement).toBe(day());
  });

  it("closes on a press elsewhere without taking that press", () => {
    render(<Form />);
    openCalendar();
    const user = screen.getByRole("textbox", { name: "user" });
    const press = new PointerEvent("pointerdown", { bubbles: true, cancelable: true });
    act(() => void user.dispatchEvent(press));
    expect(press.defaultPrevented).toBe(false);
    expect(calendar()).toBeNull();
  });

  it("closes when the focus moves on, and on Escape without letting the key reach the dialog", () => {
    const dialogEscape = vi.fn();
    document.addEventListener("keydown", dialogEscape);
    try {
      render(<Form />);
      openCalendar();
      act(() => screen.getByRole("textbox", { name: "user" }).focus());
      expect(calendar()).toBeNull();

      openCalendar();
      fireEvent.keyDown(day(), { key: "Escape" });
      expect(calendar()).toBeNull();
      expect(dialogEscape).not.toHaveBeenCalled();
    } finally {
      document.removeEventListener("keydown", dialogEscape);
    }
  });

  it("closes on a scroll that moves the field, not on one whose event comes after the field stopped", () => {
    render(<Form />);
    const field = day().parentElement!;
    let top = 100;
    field.getBoundingClientRect = () => ({ top, left: 20, bottom: top + 30, right: 220, width: 200, height: 30, x: 20, y: top, toJSON: () => ({}) });
    openCalendar();
    // The event of a scroll made before the calendar opened.
    fireEvent.scroll(document.body);
    expect(calendar()).not.toBeNull();
    top = 60;
    fireEvent.scroll(document.body);
    expect(calendar()).toBeNull();
  });

  it("moves through the days with the keyboard when opened from it", () => {
    render(<Form initial="2026-01-31" />);
    fireEvent.keyDown(day(), { key: "ArrowDown", altKey: true });
    const focused = () => document.activeElement?.getAttribute("data-date");
    expect(focused()).toBe("2026-01-31");
    fireEvent.keyDown(document.activeElement as Element, { key: "ArrowRight" });
    expect(focused()).toBe("2026-02-01");
    fireEvent.keyDown(document.activeElement as Element, { key: "PageDown" });
    expect(focused()).toBe("2026-03-01");
    fireEvent.click(document.activeElement as Element);
    expect(changes).toHaveBeenLastCalledWith("2026-03-01");
  });
});
