import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { SelectList } from "./SelectList";
import { useEscapeKey } from "./useEscapeKey";

const OPTIONS = [
  { value: "text", label: "Text" },
  { value: "number", label: "Number" },
  { value: "gone", label: "Gone", disabled: true },
  { value: "date", label: "Date" },
];

/** A list in a dialog whose Escape is its cancel, beside another button. */
function Harness({ onChange, onDialogEscape, onOther }: { onChange: (v: string) => void; onDialogEscape: () => void; onOther: () => void }) {
  const [value, setValue] = useState("number");
  useEscapeKey(true, onDialogEscape);
  return (
    <div>
      <SelectList
        aria-label="Type"
        value={value}
        options={OPTIONS}
        onChange={(next) => {
          setValue(next);
          onChange(next);
        }}
      />
      <button type="button" onClick={onOther}>
        Other
      </button>
    </div>
  );
}

function setUp() {
  const handlers = { onChange: vi.fn(), onDialogEscape: vi.fn(), onOther: vi.fn() };
  render(<Harness {...handlers} />);
  const control = screen.getByRole("combobox", { name: "Type" });
  return { ...handlers, control, key: (key: string) => fireEvent.keyDown(control, { key }) };
}

const activeOption = (control: HTMLElement) => {
  const id = control.getAttribute("aria-activedescendant");
  return id ? document.getElementById(id)?.textContent : null;
};

describe("SelectList", () => {
  it("shows the chosen label and opens a list of its options, the chosen one marked", () => {
    const { control } = setUp();
    expect(control.textContent).toBe("Number");
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(control);
    expect(control.getAttribute("aria-expanded")).toBe("true");
    const options = screen.getAllByRole("option");
    expect(options.map((option) => option.textContent)).toEqual(["Text", "Number", "Gone", "Date"]);
    expect(options.map((option) => option.getAttribute("aria-selected"))).toEqual(["false", "true", "false", "false"]);
    expect(screen.getByRole("listbox").getAttribute("aria-label")).toBe("Type");
    expect(document.activeElement).toBe(control);
  });

  it("is worked by keys: arrows step over what cannot be chosen, letters jump, Enter chooses", () => {
    const { control, key, onChange } = setUp();
    key("ArrowDown");
    expect(activeOption(control)).toBe("Number");
    key("ArrowDown");
    expect(activeOption(control)).toBe("Date");
    key("Home");
    expect(activeOption(control)).toBe("Text");
    key("d");
    expect(activeOption(control)).toBe("Date");
    key("Enter");
    expect(onChange).toHaveBeenCalledWith("date");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(control.textContent).toBe("Date");
  });

  it("closes on Escape and leaves the dialog around it open", () => {
    const { control, key, onDialogEscape, onChange } = setUp();
    fireEvent.click(control);
    key("Escape");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(onDialogEscape).not.toHaveBeenCalled();
    expect(onChange).not.toHaveBeenCalled();
    // Closed, Escape is the dialog's again.
    key("Escape");
    expect(onDialogEscape).toHaveBeenCalledTimes(1);
  });

  it("chooses by click, and a click on what cannot be chosen keeps it open", () => {
    const { control, onChange } = setUp();
    fireEvent.click(control);
    fireEvent.click(screen.getByRole("option", { name: "Gone" }));
    expect(screen.getByRole("listbox")).toBeTruthy();
    fireEvent.click(screen.getByRole("option", { name: "Text" }));
    expect(onChange).toHaveBeenCalledWith("text");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("closes at a press outside, and the click still reaches what was pressed", () => {
    const { control, onOther, onChange } = setUp();
    fireEvent.click(control);
    const other = screen.getByRole("button", { name: "Other" });
    fireEvent.mouseDown(other);
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(other);
    expect(onOther).toHaveBeenCalledTimes(1);
    expect(onChange).not.toHaveBeenCalled();
  });

  it("a second click on the control closes it", () => {
    const { control } = setUp();
    fireEvent.click(control);
    fireEvent.mouseDown(control);
    fireEvent.click(control);
    expect(screen.queryByRole("listbox")).toBeNull();
  });
  it("closes on a scroll only when the scroll moved the control", () => {
    const { control } = setUp();
    let top = 100;
    vi.spyOn(control, "getBoundingClientRect").mockImplementation(() => new DOMRect(10, top, 80, 24));
    fireEvent.click(control);
    // A scroll already under way as the list opened (the control scrolled into view before the press).
    fireEvent.scroll(document);
    expect(screen.queryByRole("listbox")).not.toBeNull();
    top = 60;
    fireEvent.scroll(document);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("keeps room for its longest option whichever is chosen, its text the chosen one's alone", () => {
    const { control } = setUp();
    const sizers = [...control.querySelectorAll("[data-label]")].map((element) => element.getAttribute("data-label"));
    expect(sizers).toEqual(["", "Text", "Number", "Gone", "Date"]);
    expect(control.textContent).toBe("Number");
  });
});
