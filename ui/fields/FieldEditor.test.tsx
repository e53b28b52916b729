import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chooseFromList } from "../common/selectListTesting";
import type { CreateInputFieldRequest, InputField } from "../api/types";
import { catalogue, initCatalogue } from "../i18n";
import type { HostMessage, HostReply } from "../platform";
import { hostEmit, installFakeHost, removeFakeHost } from "../platform/fakeHost";
import { FieldEditor, type FieldEditorProps } from "./FieldEditor";
import { installHitTest, makeField, removeHitTest } from "./testing";

initCatalogue("en");

/** The fields the fake core stores, per script, as a save leaves them. */
let stored: Record<string, InputField[]>;
let saveAnswer: () => HostReply;
/** Lets a test hold the answer of list_input_fields back. */
let listGate: Promise<void>;
let post: ReturnType<typeof installFakeHost>;
let clipboard: ReturnType<typeof vi.fn>;

const asStored = (scriptId: string, request: CreateInputFieldRequest): InputField => ({
  ...makeField(),
  ...request,
  id: `${scriptId}:${request.name}`,
  script_id: scriptId,
  options: request.options ?? null,
  extensions: request.extensions ?? null,
  min_val: request.min_val ?? null,
  max_val: request.max_val ?? null,
  pattern: request.pattern ?? null,
  default_value: request.default_value ?? null,
  allow_empty: request.allow_empty ?? false,
  last_value: null,
});

const saves = () =>
  post.mock.calls
    .map(([message]) => message as HostMessage)
    .filter((message) => message.cmd === "save_input_fields")
    .map((message) => ({
      scriptId: message.args.scriptId as string,
      names: (message.args.fields as CreateInputFieldRequest[]).map((field) => field.name),
    }));

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  vi.useFakeTimers();
  stored = {};
  saveAnswer = () => ({ ok: true, value: null });
  listGate = Promise.resolve();
  post = installFakeHost(async (message) => {
    const scriptId = message.args.scriptId as string;
    switch (message.cmd) {
      case "save_input_fields": {
        const answer = saveAnswer();
        if (answer.ok) stored[scriptId] = (message.args.fields as CreateInputFieldRequest[]).map((f) => asStored(scriptId, f));
        return answer;
      }
      case "list_input_fields":
        await listGate;
        return { ok: true, value: stored[scriptId] ?? [] };
      case "plugin:dialog|open":
        return { ok: true, value: "/chosen/report.xlsx" };
      case "check_path_exists":
        return { ok: true, value: !(message.args.path as string).includes("missing") };
      default:
        return { ok: false, error: `unexpected ${message.cmd}` };
    }
  });
  clipboard = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: clipboard } });
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeHost();
});

/** Lets answered commands and the renders they cause finish. */
const settle = () => act(async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
});
const advance = (ms: number) => act(async () => {
  await vi.advanceTimersByTimeAsync(ms);
});

type HostProps = Partial<Omit<FieldEditorProps, "fields" | "values" | "code">> & {
  fields?: InputField[];
  values?: Record<string, string>;
  code?: string;
};

/** Holds fields, values and code the way the script page does. */
function renderEditor(initial: HostProps = {}) {
  const onSaveError = vi.fn();
  const onCodeChange = vi.fn();
  const state: { fields: InputField[]; values: Record<string, string>; code: string } = {
    fields: [],
    values: {},
    code: "",
  };
  function Host({ scriptId = "s1", ...rest }: HostProps) {
    const [fields, setFields] = useState(initial.fields ?? []);
    const [values, setValues] = useState(initial.values ?? {});
    const [code, setCode] = useState(initial.code ?? "");
    state.fields = fields;
    state.values = values;
    state.code = code;
    return (
      <FieldEditor
        scriptId={scriptId}
        fields={rest.fields ?? fields}
        values={values}
        code={code}
        readOnly={rest.readOnly}
        onFieldsChange={setFields}
        onValuesChange={setValues}
        onCodeChange={(next) => {
          onCodeChange(next);
          setCode(next);
        }}
        onSaveError={onSaveError}
      />
    );
  }
  const view = render(<Host readOnly={initial.readOnly} />);
  return { ...view, Host, state, onSaveError, onCodeChange };
}

const twoFields = () => [
  makeField({ id: "a", name: "path", label: "path", sort_order: 0 }),
  makeField({ id: "b", name: "mode", label: "mode", sort_order: 1 }),
];
const labelInput = (label: string) => screen.getByDisplayValue(label) as HTMLInputElement;
const type = (input: HTMLElement, text: string) => fireEvent.change(input, { target: { value: text } });

describe("saving the definitions", () => {
  it("saves once, 800 ms after the last change, with the list of that moment", async () => {
    renderEditor({ fields: twoFields() });
    type(labelInput("mode"), "mod");
    await advance(500);
    type(labelInput("mod"), "modes");
    await advance(799);
    expect(saves()).toEqual([]);
    await advance(1);
    expect(saves()).toEqual([{ scriptId: "s1", names: ["path", "modes"] }]);
  });

  it("an immediate save replaces the waiting one, which would send the older list after it", async () => {
    const { state } = renderEditor({ fields: twoFields() });
    type(labelInput("mode"), "speed");
    let release = () => {};
    listGate = new Promise((resolve) => (release = resolve));
    fireEvent.click(screen.getByRole("button", { name: "Add Field" }));
    await settle();
    // The listing is slow; the delayed save's time passes meanwhile.
    await advance(2000);
    release();
    await settle();
    await advance(2000);
    expect(saves()).toEqual([{ scriptId: "s1", names: ["path", "speed", "field_2"] }]);
    expect(state.fields.map((field) => field.name)).toEqual(["path", "speed", "field_2"]);
  });

  it("an unresolved variable's field is saved at once, also in place of a waiting save", async () => {
    renderEditor({ fields: twoFields(), code: 'a = inputs["path"]\nb = inputs[\'out\']' });
    type(labelInput("mode"), "speed");
    fireEvent.click(screen.getByRole("button", { name: "out" }));
    await settle();
    await advance(2000);
    expect(saves()).toEqual([{ scriptId: "s1", names: ["path", "speed", "out"] }]);
    expect(stored.s1?.at(-1)).toMatchObject({ name: "out", label: "out", timing: "preset", field_type: "text" });
    expect(screen.queryByText("Unregistered variables detected")).toBeNull();
  });

  it("sends a waiting save at once when the editor goes away", async () => {
    const { unmount } = renderEditor({ fields: twoFields() });
    type(labelInput("mode"), "speed");
    unmount();
    await settle();
    expect(saves()).toEqual([{ scriptId: "s1", names: ["path", "speed"] }]);
    await advance(2000);
    expect(saves()).toHaveLength(1);
  });

  it("sends a waiting save for the script it belongs to when another script is shown", async () => {
    const { rerender, Host } = renderEditor({ fields: twoFields() });
    type(labelInput("mode"), "speed");
    rerender(<Host scriptId="s2" fields={[makeField({ id: "z", name: "other", label: "other" })]} />);
    await settle();
    expect(saves()).toEqual([{ scriptId: "s1", names: ["path", "speed"] }]);
    await advance(2000);
    expect(saves()).toHaveLength(1);
  });

  it("reports a failed save, keeps the edits, and clears the report when a later save succeeds", async () => {
    const { state, onSaveError } = renderEditor({ fields: twoFields() });
    saveAnswer = () => ({ ok: false, error: "database is locked" });
    type(labelInput("mode"), "speed");
    await advance(800);
    expect(onSaveError).toHaveBeenCalledWith("database is locked");
    expect(state.fields.map((field) => field.label)).toEqual(["path", "speed"]);
    expect(labelInput("speed")).toBeTruthy();

    saveAnswer = () => ({ ok: true, value: null });
    type(labelInput("speed"), "speeds");
    await advance(800);
    expect(onSaveError).toHaveBeenLastCalledWith(null);
    expect(onSaveError).toHaveBeenCalledTimes(2);
    expect(saves().at(-1)?.names).toEqual(["path", "speeds"]);
  });

  it("reports a failed immediate save too", async () => {
    const { onSaveError, state } = renderEditor({ fields: twoFields() });
    saveAnswer = () => ({ ok: false, error: "disk full" });
    fireEvent.click(screen.getByRole("button", { name: "Add Field" }));
    await settle();
    expect(onSaveError).toHaveBeenCalledWith("disk full");
    expect(state.fields).toHaveLength(2);
  });
});

describe("labels that cannot be saved", () => {
  const alphaBeta = () => [
    makeField({ id: "a", name: "alpha", label: "alpha", field_type: "text", sort_order: 0 }),
    makeField({ id: "b", name: "beta", label: "beta", field_type: "number", sort_order: 1 }),
  ];
  const problemOf = (id: string) =>
    document.querySelector(`[data-field-card="${id}"] [data-label-problem]`)?.textContent ?? null;

  it.each([
    ["repeats another label", "alpha", "Another field has this name. The fields are saved once the names differ."],
    ["repeats another label once trimmed", " alpha  ", "Another field has this name. The fields are saved once the names differ."],
    ["is empty", "", "Enter a name. The fields are saved once every field has one."],
    ["is blank", "   ", "Enter a name. The fields are saved once every field has one."],
  ])("a label that %s is shown at once and never saved, however long the pause", async (_, typed, message) => {
    renderEditor({ fields: alphaBeta() });
    type(labelInput("beta"), typed);
    expect(problemOf("b")).toBe(message);
    expect((document.querySelector('[data-field-card="b"] input') as HTMLInputElement).getAttribute("aria-invalid")).toBe("true");
    await advance(5000);
    expect(saves()).toEqual([]);

    // Fixing it is a change: the list is saved after the pause.
    type(document.querySelector('[data-field-card="b"] input') as HTMLElement, "gamma");
    expect(problemOf("b")).toBeNull();
    expect(problemOf("a")).toBeNull();
    await advance(800);
    expect(saves()).toEqual([{ scriptId: "s1", names: ["alpha", "gamma"] }]);
  });

  it("the label refused on blur comes back, and the unchanged list is what is saved", async () => {
    const { state } = renderEditor({ fields: alphaBeta() });
    const input = labelInput("beta");
    type(input, "alpha");
    await advance(500);
    fireEvent.blur(input);
    expect(problemOf("b")).toBeNull();
    await advance(5000);
    expect(saves()).toEqual([{ scriptId: "s1", names: ["alpha", "beta"] }]);
    expect(stored.s1?.map((field) => [field.name, field.field_type])).toEqual([["alpha", "text"], ["beta", "number"]]);
    expect(state.fields.map((field) => field.label)).toEqual(["alpha", "beta"]);
  });

  it("a waiting list with a repeated label is not sent when the editor goes away", async () => {
    const { unmount } = renderEditor({ fields: alphaBeta() });
    type(labelInput("beta"), "alpha");
    unmount();
    await settle();
    await advance(2000);
    expect(saves()).toEqual([]);
  });

  it("adds no field while a label repeats another: the label to fix shakes", async () => {
    const { state } = renderEditor({ fields: alphaBeta() });
    const input = labelInput("beta");
    type(input, "alpha");
    fireEvent.click(screen.getByRole("button", { name: "Add Field" }));
    await settle();
    await advance(2000);
    expect(saves()).toEqual([]);
    expect(state.fields).toHaveLength(2);
    expect(input.classList.contains("field-label-shake")).toBe(true);
  });

  it("shows the problem in the chosen language", async () => {
    await catalogue.changeLanguage("ja");
    renderEditor({ fields: alphaBeta() });
    type(labelInput("beta"), "alpha");
    expect(problemOf("b")).toBe("同じ名前のフィールドがあります。名前が重ならなくなると保存されます。");
  });

  it("keeps a value under the trimmed label, the name the field is saved under", async () => {
    const { state } = renderEditor({ fields: [makeField({ id: "a", name: "path", label: "path", sort_order: 0 })] });
    const input = labelInput("path");
    type(input, "dir ");
    const value = document.querySelectorAll('[data-field-card="a"] input')[1] as HTMLInputElement;
    type(value, "/tmp/out");
    fireEvent.blur(input);
    await advance(800);
    expect(state.values).toEqual({ dir: "/tmp/out" });
    expect(stored.s1?.map((field) => [field.name, field.label, field.default_value])).toEqual([["dir", "dir", "/tmp/out"]]);
  });
});

describe("editing fields", () => {
  it("adds a field after the others, opens its card and focuses its label", async () => {
    renderEditor({ fields: twoFields() });
    fireEvent.click(screen.getByRole("button", { name: "Add Field" }));
    await settle();
    expect(stored.s1?.map((field) => [field.name, field.label, field.sort_order])).toEqual([
      ["path", "path", 0],
      ["mode", "mode", 1],
      ["field_2", "", 2],
    ]);
    const card = document.querySelector('[data-field-card="s1:field_2"]') as HTMLElement;
    expect(card.className).toContain("animate-slide-down");
    expect(card.querySelector("[data-setting=type]")).toBeTruthy();
    expect(document.activeElement).toBe(card.querySelector("input"));
  });

  it("rewrites the code when a committed label changes, in both quote styles", async () => {
    const code = `a = inputs["path"]\nb = inputs['path']\nc = inputs["mode"]`;
    const { onCodeChange, state } = renderEditor({ fields: twoFields(), code });
    const input = labelInput("path");
    type(input, " src ");
    fireEvent.blur(input);
    expect(onCodeChange).toHaveBeenCalledWith(`a = inputs["src"]\nb = inputs['src']\nc = inputs["mode"]`);
    // The new label is now the committed one.
    type(input, "dst");
    fireEvent.blur(input);
    expect(state.code).toBe(`a = inputs["dst"]\nb = inputs['dst']\nc = inputs["mode"]`);
  });

  it("does not rewrite the code for a label first given to a new field", async () => {
    const { onCodeChange, state } = renderEditor({ fields: twoFields(), code: `x = inputs["field_2"]` });
    fireEvent.click(screen.getByRole("button", { name: "Add Field" }));
    await settle();
    const input = document.activeElement as HTMLInputElement;
    type(input, "p");
    type(input, "out");
    fireEvent.blur(input);
    expect(onCodeChange).not.toHaveBeenCalled();
    expect(state.fields.at(-1)).toMatchObject({ name: "out", label: "out" });
  });

  it("refuses a label another field has: the old label comes back, the input shakes, the code stays", () => {
    const { onCodeChange, state } = renderEditor({ fields: twoFields(), code: `inputs["mode"]` });
    const input = labelInput("mode");
    type(input, "path ");
    fireEvent.blur(input);
    expect(state.fields.map((field) => [field.name, field.label])).toEqual([["path", "path"], ["mode", "mode"]]);
    expect(input.classList.contains("field-label-shake")).toBe(true);
    fireEvent.animationEnd(input);
    expect(input.classList.contains("field-label-shake")).toBe(false);
    expect(onCodeChange).not.toHaveBeenCalled();
  });

  it("moves a type change on to the settings it rules out", async () => {
    const { state } = renderEditor({ fields: [makeField({ id: "a", name: "path", label: "path", default_value: "x" })] });
    fireEvent.click(screen.getByRole("button", { name: /Fixed/ }));
    chooseFromList(document.querySelector("[data-setting=type]") as HTMLElement, "Checkbox");
    expect(state.fields[0]).toMatchObject({ field_type: "checkbox", timing: "runtime", default_value: null });
    expect(document.querySelector("[data-setting=timing]")).toBeNull();
  });
});

describe("deleting a field", () => {
  const openDelete = () => {
    fireEvent.click(screen.getAllByRole("button", { name: /Fixed/ })[0] as HTMLElement);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
  };

  it("copies the fix prompt with the code, then deletes and saves after the pause", async () => {
    const { state } = renderEditor({ fields: twoFields(), code: "print(inputs['path'])" });
    openDelete();
    expect(screen.getByText('Delete "path"?')).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Delete and copy fix prompt" }));
    await settle();
    expect(clipboard).toHaveBeenCalledWith(
      'Remove all references to the variable "path" from the following Python script. Please modify the code to work correctly even after the variable is removed.' +
        "\n\n```python\nprint(inputs['path'])\n```",
    );
    expect(state.fields.map((field) => field.name)).toEqual(["mode"]);
    expect(screen.queryByRole("dialog")).toBeNull();
    await advance(800);
    expect(saves()).toEqual([{ scriptId: "s1", names: ["mode"] }]);
  });

  it("keeps the field and the dialog when the clipboard refuses", async () => {
    clipboard.mockRejectedValue(new Error("denied"));
    document.execCommand = vi.fn(() => false);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { state } = renderEditor({ fields: twoFields() });
    openDelete();
    fireEvent.click(screen.getByRole("button", { name: "Delete and copy fix prompt" }));
    await settle();
    expect(state.fields).toHaveLength(2);
    expect(screen.getByRole("dialog")).toBeTruthy();
    // Said in the dialog the user is looking at.
    expect(screen.getByRole("alert").textContent).toMatch(/^The fix prompt could not be copied \(.*\)\. The field was not deleted\.$/);
    fireEvent.click(screen.getByRole("button", { name: "Delete only" }));
    expect(state.fields.map((field) => field.name)).toEqual(["mode"]);
  });
});

describe("values", () => {
  it("browses with the field's extensions as the filter and stores the chosen path", async () => {
    const { state } = renderEditor({
      fields: [makeField({ id: "a", name: "book", label: "book", field_type: "file", extensions: ".XLSX, csv" })],
    });
    fireEvent.click(screen.getByRole("button", { name: "Browse" }));
    await settle();
    const open = post.mock.calls.map(([m]) => m as HostMessage).find((m) => m.cmd === "plugin:dialog|open");
    expect(open?.args).toEqual({ filters: [{ name: "XLSX, csv", extensions: ["XLSX", "csv"] }], title: "Choose a file" });
    expect(state.values).toEqual({ book: "/chosen/report.xlsx" });
  });

  it.each([
    ["in the folder it holds", "/data/reports", { directory: true, defaultPath: "/data/reports", title: "Choose a folder" }],
    ["in the home folder while it holds none", "  ", { directory: true, title: "Choose a folder" }],
  ])("a folder field's picker starts %s", async (_case, value, options) => {
    renderEditor({ fields: [makeField({ id: "a", name: "out", label: "out", field_type: "directory" })], values: { out: value } });
    fireEvent.click(screen.getByRole("button", { name: "Browse" }));
    await settle();
    const open = post.mock.calls.map(([m]) => m as HostMessage).find((m) => m.cmd === "plugin:dialog|open");
    expect(open?.args).toEqual(options);
  });

  it("takes the first existing dropped path and refuses wrong extensions", async () => {
    const hit = installHitTest();
    try {
      const { state } = renderEditor({
        fields: [makeField({ id: "a", name: "book", label: "book", field_type: "file", timing: "runtime", multiple: true, extensions: "xlsx" })],
      });
      const card = document.querySelector('[data-drop-id="a"]') as HTMLElement;
      const position = hit.place(card);
      act(() => hostEmit("drag-drop", { type: "drop", position, paths: ["/d/a.XLSX", "/d/missing.csv"] }));
      await settle();
      expect(card.classList.contains("field-card-reject")).toBe(true);
      expect(state.values).toEqual({});
      act(() => hostEmit("drag-drop", { type: "drop", position, paths: ["/d/missing.xlsx", "/d/b.xlsx", "/d/c.xlsx"] }));
      await settle();
      expect(state.values).toEqual({ book: "/d/b.xlsx" });
    } finally {
      removeHitTest();
    }
  });

  it("shows a value input only for preset, named, non-checkbox fields, and marks an empty one", () => {
    renderEditor({
      fields: [
        makeField({ id: "a", name: "a", label: "a", sort_order: 0 }),
        makeField({ id: "b", name: "b", label: "", sort_order: 1 }),
        makeField({ id: "c", name: "c", label: "c", field_type: "checkbox", sort_order: 2 }),
        makeField({ id: "d", name: "d", label: "d", timing: "runtime", sort_order: 3 }),
      ],
      values: {},
    });
    const inputsOf = (id: string) => document.querySelectorAll(`[data-field-card="${id}"] input`).length;
    expect(["a", "b", "c", "d"].map(inputsOf)).toEqual([2, 1, 1, 1]);
    expect(document.querySelector('[data-field-card="a"] [title="No value"]')).toBeTruthy();
    expect(document.querySelector('[data-field-card="d"] [title="No value"]')).toBeNull();
  });
});

it("cannot be used while the script runs", () => {
  const { container } = renderEditor({ fields: twoFields(), readOnly: true });
  const root = container.firstElementChild as HTMLElement;
  expect(root.hasAttribute("inert")).toBe(true);
  expect(root.style.opacity).toBe("0.7");
  expect(root.style.pointerEvents).toBe("none");
});
