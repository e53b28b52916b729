import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { InputField } from "../api/types";
import { catalogue, initCatalogue } from "../i18n";
import type { HostMessage, HostReply } from "../platform";
import { hostEmit, installFakeHost, removeFakeHost } from "../platform/fakeHost";
import { FieldValueForm } from "./FieldValueForm";
import { installHitTest, makeField, removeHitTest } from "./testing";
import { fieldErrorMessages, validateFieldValues, type FieldError, type FieldValues } from "./validation";

initCatalogue("en");

/** What exists on the fake disk, and as what. */
const DISK: Record<string, "file" | "folder"> = {
  "/data/a.Csv": "file",
  "/data/b.xlsx": "file",
  "/data/dir": "folder",
};

let dialogAnswer: () => HostReply;
let checkAnswer: (path: string, expectDir: boolean) => HostReply | Promise<HostReply>;
let post: ReturnType<typeof installFakeHost>;
let hit: ReturnType<typeof installHitTest>;

const sent = (cmd: string) =>
  post.mock.calls.map(([message]) => message).filter((message: HostMessage) => message.cmd === cmd);

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  dialogAnswer = () => ({ ok: true, value: null });
  checkAnswer = (path, expectDir) => ({ ok: true, value: DISK[path] === (expectDir ? "folder" : "file") });
  post = installFakeHost((message) => {
    if (message.cmd === "plugin:dialog|open") return dialogAnswer();
    if (message.cmd === "check_path_exists") {
      return checkAnswer(message.args.path as string, message.args.expectDir as boolean);
    }
    return { ok: false, error: `unexpected ${message.cmd}` };
  });
  hit = installHitTest();
});

afterEach(() => {
  removeFakeHost();
  removeHitTest();
});

/** Holds the values the way a page does, so one test can make several edits. */
function renderForm(
  fields: InputField[],
  initial: FieldValues = {},
  errors?: Record<string, string>,
  keyboard: { autoFocus?: boolean; onSubmit?: () => void } = {},
) {
  const onChange = vi.fn();
  function Host() {
    const [values, setValues] = useState(initial);
    return (
      <FieldValueForm
        fields={fields}
        values={values}
        errors={errors}
        {...keyboard}
        onChange={(name, value) => {
          onChange(name, value);
          setValues((current) => ({ ...current, [name]: value }));
        }}
      />
    );
  }
  const view = render(<Host />);
  return { ...view, onChange };
}

async function settle() {
  await act(async () => undefined);
}

describe("FieldValueForm inputs", () => {
  it.each<[string, Partial<InputField>, string, Record<string, string | null>]>([
    ["text", { field_type: "text" }, "hello", { type: "text", autocomplete: null }],
    ["username", { field_type: "username" }, "aki", { type: "text", autocomplete: "off" }],
    ["password", { field_type: "password" }, "secret", { type: "password", autocomplete: "off" }],
    ["bounded whole number", { field_type: "number", min_val: 0, max_val: 10, integer_only: true }, "5",
      { type: "number", min: "0", max: "10", step: "1" }],
    ["number with decimals", { field_type: "number" }, "2.5", { type: "number", min: null, max: null, step: null }],
    ["date", { field_type: "date" }, "2024-05-01", { type: "text", placeholder: "YYYY-MM-DD" }],
    ["file", { field_type: "file" }, "/data/a.Csv", { type: "text", placeholder: "Enter file path or browse" }],
    ["directory", { field_type: "directory" }, "/data/dir", { type: "text", placeholder: "Enter folder path or browse" }],
  ])("%s: shows the value, and an edit reports the input's text", (_case, overrides, typed, attributes) => {
    const fields = [makeField({ name: "v", label: "Value", ...overrides })];
    const { onChange } = renderForm(fields, { v: "" });
    const input = screen.getByLabelText("Value") as HTMLInputElement;
    for (const [name, value] of Object.entries(attributes)) expect(input.getAttribute(name), name).toBe(value);

    fireEvent.change(input, { target: { value: typed } });
    expect(onChange.mock.calls).toEqual([["v", typed]]);
    expect(input.value).toBe(typed);
  });

  it("offers an empty first choice in a drop-down", () => {
    const fields = [makeField({ name: "s", label: "Sheet", field_type: "select", options: ["One", "Two"] })];
    const { onChange } = renderForm(fields);
    const select = screen.getByRole("combobox", { name: "Sheet" });
    expect(select.textContent).toBe("Select...");
    fireEvent.click(select);
    expect(screen.getAllByRole("option").map((option) => option.textContent)).toEqual(["Select...", "One", "Two"]);
    fireEvent.click(screen.getByRole("option", { name: "Two" }));
    expect(onChange).toHaveBeenLastCalledWith("s", "Two");
  });

  it.each([
    ["true", true, "false"],
    ["false", false, "true"],
    [undefined, false, "true"],
    ["yes", false, "true"],
  ])("a check box holding %j is ticked: %s, a click stores %j", (value, ticked, stored) => {
    const fields = [makeField({ name: "c", label: "Flag", field_type: "checkbox" })];
    const { onChange } = renderForm(fields, value === undefined ? {} : { c: value });
    const box = screen.getByRole("checkbox", { name: /Flag/ }) as HTMLInputElement;
    expect(box.checked).toBe(ticked);
    expect(screen.getByText("Enabled")).toBeTruthy();
    fireEvent.click(box);
    expect(onChange.mock.calls).toEqual([["c", stored]]);
  });

  it("shows the fields in order, the optional mark, hints and each error under its input", () => {
    const fields = [
      makeField({ name: "a", label: "First", allow_empty: true }),
      makeField({ name: "b", label: "Second", field_type: "number", min_val: 1 }),
    ];
    const { container } = renderForm(fields, {}, { b: "1 or more", zzz: "not a field" });
    const rows = [...container.firstElementChild!.children].map((row) => row.textContent);
    expect(rows).toEqual(["First(optional)", "Second≥ 11 or more"]);
    expect(screen.getByText("1 or more").className).toContain("text-danger");
    expect(screen.queryByText("not a field")).toBeNull();
  });

  it("shows one error per field, the first found, while the full list keeps every finding", async () => {
    const fields = [makeField({ name: "in", label: "In", field_type: "file", extensions: "csv" })];
    const values = { in: "/data/gone.txt" };
    const { fieldErrors, allErrors } = validateFieldValues(fields, values);
    // A caller adds the path check's findings behind the rules' own.
    const pathError: FieldError = { kind: "invalid_path", field: fields[0]!, value: values.in };
    allErrors.push(pathError);
    fieldErrors.in ??= pathError;

    renderForm(fields, values, fieldErrorMessages(fieldErrors));
    expect(allErrors.map((error) => error.kind)).toEqual(["extension_mismatch", "invalid_path"]);
    expect(screen.getByText('"In" extension mismatch (csv)')).toBeTruthy();
    expect(screen.queryByText("Path not found")).toBeNull();
  });

  it("follows the language", async () => {
    await catalogue.changeLanguage("ja");
    renderForm([makeField({ name: "d", label: "Out", field_type: "directory", allow_empty: true })]);
    expect(screen.getByText("(任意)")).toBeTruthy();
    expect(screen.getByRole("button", { name: "参照" })).toBeTruthy();
    expect(screen.getByPlaceholderText("フォルダパスを入力 または 参照")).toBeTruthy();
  });
});

describe("FieldValueForm keyboard", () => {
  const enter = (target: Element, init: Record<string, unknown> = {}) => fireEvent.keyDown(target, { key: "Enter", ...init });
  const input = (label: string) => screen.getByLabelText(label);

  // Enter in a one-line input hands the form to its host; where Enter means
  // something else (a drop-down, the calendar, a button, an input method
  // composing a word), it does only that.
  it.each<[string, "submits" | "does not submit", Partial<InputField>, () => void]>([
    ["in a text", "submits", { field_type: "text" }, () => enter(input("Value"))],
    ["in a user name", "submits", { field_type: "username" }, () => enter(input("Value"))],
    ["in a password", "submits", { field_type: "password" }, () => enter(input("Value"))],
    ["in a number", "submits", { field_type: "number" }, () => enter(input("Value"))],
    ["in a file's path", "submits", { field_type: "file" }, () => enter(input("Value"))],
    ["in a folder's path", "submits", { field_type: "directory" }, () => enter(input("Value"))],
    ["in a date typed", "submits", { field_type: "date" }, () => enter(input("Value"))],
    ["in a date while its calendar is open", "does not submit", { field_type: "date" }, () => {
      fireEvent.click(screen.getByRole("button", { name: "Choose a date" }), { detail: 1 });
      expect(screen.getByRole("dialog", { name: "Calendar" })).toBeTruthy();
      enter(input("Value"));
      // Enter closed the calendar, keeping the day typed.
      expect(screen.queryByRole("dialog", { name: "Calendar" })).toBeNull();
    }],
    ["on a day of the calendar opened by the keyboard", "does not submit", { field_type: "date" }, () => {
      fireEvent.click(screen.getByRole("button", { name: "Choose a date" }), { detail: 0 });
      enter(screen.getAllByRole("gridcell")[10]!);
    }],
    ["on a closed drop-down", "does not submit", { field_type: "select", options: ["One"] }, () => enter(screen.getByRole("combobox"))],
    ["on an open drop-down", "does not submit", { field_type: "select", options: ["One"] }, () => {
      fireEvent.click(screen.getByRole("combobox"));
      enter(screen.getByRole("combobox"));
    }],
    ["on a check box", "does not submit", { field_type: "checkbox" }, () => enter(screen.getByRole("checkbox"))],
    ["on Browse", "does not submit", { field_type: "file" }, () => enter(screen.getByRole("button", { name: "Browse" }))],
    ["in a text while a word is composed", "does not submit", { field_type: "text" }, () => enter(input("Value"), { isComposing: true })],
    ["in a text, ending a composition", "does not submit", { field_type: "text" }, () => enter(input("Value"), { keyCode: 229 })],
    ["in a text, with Shift", "does not submit", { field_type: "text" }, () => enter(input("Value"), { shiftKey: true })],
  ])("Enter %s: the form %s", (_where, outcome, field, act) => {
    const onSubmit = vi.fn();
    renderForm([makeField({ name: "v", label: "Value", ...field })], {}, undefined, { onSubmit });
    act();
    expect(onSubmit).toHaveBeenCalledTimes(outcome === "submits" ? 1 : 0);
  });

  it.each<[string, Partial<InputField>, () => HTMLElement]>([
    ["a text", { field_type: "text" }, () => screen.getByLabelText("First")],
    ["a drop-down", { field_type: "select", options: ["One"] }, () => screen.getByRole("combobox")],
    ["a check box", { field_type: "checkbox" }, () => screen.getByRole("checkbox")],
    ["a date", { field_type: "date" }, () => screen.getByLabelText("First")],
    ["a list of files", { field_type: "file", multiple: true }, () => screen.getByRole("button", { name: "Add file" })],
  ])("the first field, %s, takes the keyboard as the form appears", (_name, field, first) => {
    renderForm([makeField({ name: "a", label: "First", ...field }), makeField({ name: "b", label: "Second" })], {}, undefined, {
      autoFocus: true,
    });
    expect(document.activeElement).toBe(first());
  });

  it("leaves the keyboard where it is unless asked, and takes it only as it appears", () => {
    const fields = [makeField({ name: "a", label: "First" }), makeField({ name: "b", label: "Second" })];
    const { unmount } = renderForm(fields);
    expect(document.activeElement).toBe(document.body);
    unmount();
    renderForm(fields, {}, undefined, { autoFocus: true });
    screen.getByLabelText("Second").focus();
    fireEvent.change(screen.getByLabelText("Second"), { target: { value: "typed" } });
    expect(document.activeElement).toBe(screen.getByLabelText("Second"));
  });
});

describe("FieldValueForm dialogs", () => {
  it.each<[string, Partial<InputField>, Record<string, unknown>]>([
    ["a file field with extensions", { field_type: "file", extensions: "xlsx, .CSV" },
      { filters: [{ name: "xlsx, csv", extensions: ["xlsx", "csv"] }], title: "Choose a file" }],
    ["a file field without extensions", { field_type: "file" },
      { filters: [{ name: "All", extensions: ["*"] }], title: "Choose a file" }],
    // It starts in the folder the field holds.
    ["a folder field", { field_type: "directory", extensions: "csv" }, { directory: true, defaultPath: "/old", title: "Choose a folder" }],
  ])("Browse on %s replaces the value with the chosen path", async (_case, overrides, options) => {
    dialogAnswer = () => ({ ok: true, value: "/picked/path.csv" });
    const { onChange } = renderForm([makeField({ name: "p", label: "P", ...overrides })], { p: "/old" });
    fireEvent.click(screen.getByRole("button", { name: "Browse" }));
    await waitFor(() => expect(onChange).toHaveBeenCalledWith("p", "/picked/path.csv"));
    expect(sent("plugin:dialog|open").map((message) => message.args)).toEqual([options]);
    expect((screen.getByLabelText("P") as HTMLInputElement).value).toBe("/picked/path.csv");
  });

  it("a folder field that holds nothing starts its picker in the home folder", async () => {
    dialogAnswer = () => ({ ok: true, value: "/home/me/out" });
    const { onChange } = renderForm([makeField({ name: "p", label: "P", field_type: "directory" })], {});
    fireEvent.click(screen.getByRole("button", { name: "Browse" }));
    await waitFor(() => expect(onChange).toHaveBeenCalledWith("p", "/home/me/out"));
    expect(sent("plugin:dialog|open").map((message) => message.args)).toEqual([{ directory: true, title: "Choose a folder" }]);
  });

  it.each<[string, () => HostReply]>([
    ["cancelled", () => ({ ok: true, value: null })],
    ["failed", () => ({ ok: false, error: "no portal" })],
  ])("a %s dialog changes nothing", async (_case, answer) => {
    dialogAnswer = answer;
    const fields = [
      makeField({ name: "one", label: "One", field_type: "file" }),
      makeField({ name: "many", label: "Many", field_type: "file", multiple: true }),
    ];
    const { onChange } = renderForm(fields, { one: "/old", many: ["/old"] });
    fireEvent.click(screen.getByRole("button", { name: "Browse" }));
    fireEvent.click(screen.getByRole("button", { name: "Add file" }));
    await waitFor(() => expect(sent("plugin:dialog|open")).toHaveLength(2));
    await settle();
    expect(onChange).not.toHaveBeenCalled();
  });

  it.each<[string, unknown, string[]]>([
    ["several paths", ["/b/y.csv", "C:\\data\\z.csv"], ["/a/x.csv", "/b/y.csv", "C:\\data\\z.csv"]],
    ["a single path", "/b/y.csv", ["/a/x.csv", "/b/y.csv"]],
  ])("Add file appends %s to the list", async (_case, chosen, expected) => {
    dialogAnswer = () => ({ ok: true, value: chosen });
    const fields = [makeField({ name: "m", label: "Inputs", field_type: "file", multiple: true, extensions: ".csv" })];
    const { onChange } = renderForm(fields, { m: ["/a/x.csv"] });
    fireEvent.click(screen.getByRole("button", { name: "Add file" }));
    await waitFor(() => expect(onChange).toHaveBeenCalledWith("m", expected));
    expect(sent("plugin:dialog|open").map((message) => message.args)).toEqual([
      { multiple: true, filters: [{ name: "csv", extensions: ["csv"] }], title: "Choose files" },
    ]);
  });

  it("lists each path by its name and removes exactly the one clicked", () => {
    const fields = [makeField({ name: "m", label: "Inputs", field_type: "file", multiple: true })];
    const { onChange } = renderForm(fields, { m: ["/a/same.csv", "C:\\data\\w.csv", "/b/same.csv"] });
    const group = screen.getByRole("group", { name: "Inputs" });
    const rows = () => within(group).getAllByRole("button", { name: "Delete" }).map((button) => button.parentElement!);
    expect(rows().map((row) => row.textContent)).toEqual(["same.csv", "w.csv", "same.csv"]);

    fireEvent.click(within(rows()[2]!).getByRole("button"));
    expect(onChange).toHaveBeenLastCalledWith("m", ["/a/same.csv", "C:\\data\\w.csv"]);
    fireEvent.click(within(rows()[0]!).getByRole("button"));
    expect(onChange).toHaveBeenLastCalledWith("m", ["C:\\data\\w.csv"]);
  });
});

describe("FieldValueForm drops", () => {
  const target = (id: string) => document.querySelector<HTMLElement>(`[data-drop-id="${id}"]`)!;
  /** Drags files over a target (landing on its innermost element) and drops them there. */
  const dropOn = (element: Element, paths: string[]) => {
    const position = hit.place(element.querySelector("input") ?? element);
    act(() => hostEmit("drag-drop", { type: "over", position }));
    act(() => hostEmit("drag-drop", { type: "drop", position, paths }));
  };

  it.each<[string, Partial<InputField>, string | string[], string[], string | string[], boolean]>([
    ["a list field takes only the paths that exist, after its own",
      { field_type: "file", multiple: true, extensions: "xlsx, .CSV" }, ["/keep.xlsx"],
      ["/data/missing.csv", "/data/a.Csv", "/data/b.xlsx"], ["/keep.xlsx", "/data/a.Csv", "/data/b.xlsx"], false],
    ["a single file field takes the first path that exists",
      { field_type: "file", extensions: "csv" }, "/old.csv", ["/data/missing.csv", "/data/a.Csv"], "/data/a.Csv", false],
    ["a folder field takes a folder", { field_type: "directory" }, "", ["/data/dir"], "/data/dir", true],
  ])("%s", async (_case, overrides, initial, dropped, expected, expectDir) => {
    const { onChange } = renderForm([makeField({ id: "fid", name: "p", label: "P", ...overrides })], { p: initial });
    await settle();
    dropOn(target("fid"), dropped);
    await waitFor(() => expect(onChange).toHaveBeenCalledWith("p", expected));
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(sent("check_path_exists").map((message) => message.args)).toEqual(
      dropped.map((path) => ({ path, expectDir })),
    );
    expect(target("fid").classList.contains("field-card-reject")).toBe(false);
  });

  it.each<[string, Partial<InputField>, string[], number]>([
    ["a path outside the extensions", { field_type: "file", extensions: "csv" }, ["/data/a.Csv", "/data/b.xlsx"], 0],
    ["a path without any dot", { field_type: "file", multiple: true, extensions: "csv" }, ["/data/README"], 0],
    ["only paths that do not exist", { field_type: "file", multiple: true }, ["/data/missing.csv", "/nope"], 2],
    ["a file on a folder field", { field_type: "directory" }, ["/data/a.Csv"], 1],
    ["a folder on a file field", { field_type: "file" }, ["/data/dir"], 1],
  ])("refuses %s with the reject effect", async (_case, overrides, dropped, checks) => {
    const { onChange } = renderForm([makeField({ id: "fid", name: "p", label: "P", ...overrides })], { p: "/old" });
    await settle();
    dropOn(target("fid"), dropped);
    await waitFor(() => expect(target("fid").classList.contains("field-card-reject")).toBe(true));
    expect(sent("check_path_exists")).toHaveLength(checks);
    expect(onChange).not.toHaveBeenCalled();
  });

  it("refuses the drop when the path check fails", async () => {
    checkAnswer = (path) => (path === "/data/b.xlsx" ? { ok: false, error: "denied" } : { ok: true, value: true });
    const { onChange } = renderForm([makeField({ id: "fid", name: "p", field_type: "file", multiple: true })]);
    await settle();
    dropOn(target("fid"), ["/data/a.Csv", "/data/b.xlsx"]);
    await waitFor(() => expect(target("fid").classList.contains("field-card-reject")).toBe(true));
    expect(onChange).not.toHaveBeenCalled();
  });

  it("asks about all dropped paths at once", async () => {
    const answers: Array<() => void> = [];
    checkAnswer = () => new Promise((resolve) => answers.push(() => resolve({ ok: true, value: true })));
    const { onChange } = renderForm([makeField({ id: "fid", name: "p", field_type: "file", multiple: true })]);
    await settle();
    dropOn(target("fid"), ["/1", "/2", "/3"]);
    await waitFor(() => expect(sent("check_path_exists")).toHaveLength(3));
    expect(onChange).not.toHaveBeenCalled();
    act(() => answers.forEach((answer) => answer()));
    await waitFor(() => expect(onChange).toHaveBeenCalledWith("p", ["/1", "/2", "/3"]));
  });

  it("ends the reject effect with its own animation only, and plays it again on the next refusal", async () => {
    renderForm([makeField({ id: "fid", name: "p", field_type: "file", extensions: "csv" })]);
    await settle();
    const element = target("fid");
    dropOn(element, ["/a.txt"]);
    await waitFor(() => expect(element.classList.contains("field-card-reject")).toBe(true));

    fireEvent.animationEnd(element.querySelector("input")!);
    expect(element.classList.contains("field-card-reject")).toBe(true);
    fireEvent.animationEnd(element);
    expect(element.classList.contains("field-card-reject")).toBe(false);

    dropOn(element, ["/b.txt"]);
    await waitFor(() => expect(element.classList.contains("field-card-reject")).toBe(true));
  });

  it("does nothing for a drop beside every target", async () => {
    const { onChange } = renderForm([makeField({ id: "fid", name: "p", field_type: "file" })]);
    await settle();
    act(() => hostEmit("drag-drop", { type: "drop", position: hit.nowhere, paths: ["/data/a.Csv"] }));
    await settle();
    expect(post).not.toHaveBeenCalled();
    expect(onChange).not.toHaveBeenCalled();
    expect(document.querySelector(".field-card-reject")).toBeNull();
  });

  it("marks the target under dragged files and clears the mark on leave and on drop", async () => {
    renderForm([
      makeField({ id: "one", name: "one", field_type: "file" }),
      makeField({ id: "many", name: "many", field_type: "file", multiple: true }),
      makeField({ id: "dir", name: "dir", field_type: "directory" }),
    ]);
    await settle();
    const hovered = () =>
      [...document.querySelectorAll<HTMLElement>(".field-card-drop-hover")].map((element) => element.dataset.dropId);
    const over = (position: { x: number; y: number }) => act(() => hostEmit("drag-drop", { type: "over", position }));
    const at = Object.fromEntries(["one", "many", "dir"].map((id) => [id, hit.place(target(id))]));

    over(at.one!);
    expect(hovered()).toEqual(["one"]);
    over(at.many!);
    expect(hovered()).toEqual(["many"]);
    over(hit.nowhere);
    expect(hovered()).toEqual([]);
    over(at.dir!);
    act(() => hostEmit("drag-drop", { type: "leave", position: hit.nowhere }));
    expect(hovered()).toEqual([]);
    over(at.dir!);
    act(() => hostEmit("drag-drop", { type: "drop", position: at.dir, paths: [] }));
    expect(hovered()).toEqual([]);
  });
});
