import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { InputField } from "../api/types";
import { catalogue, initCatalogue } from "../i18n";
import { installFakeHost, removeFakeHost } from "../platform/fakeHost";
import { makeField } from "../fields/testing";
import { RuntimeInputModal } from "./RuntimeInputModal";

initCatalogue("en");

let fields: InputField[] | null;
let remember: string | null;

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  remember = null;
  installFakeHost((message) => {
    if (message.cmd === "list_input_fields") {
      return fields ? { ok: true, value: fields } : { ok: false, error: "Database is locked" };
    }
    if (message.cmd === "get_setting") return { ok: true, value: remember };
    return { ok: false, error: `unexpected ${message.cmd}` };
  });
});

afterEach(removeFakeHost);

const execute = () => screen.getByRole("button", { name: "Execute" });

describe("RuntimeInputModal", () => {
  it("starts from the last values, checks while typing and submits every runtime field once", async () => {
    fields = [
      makeField({ name: "count", label: "Count", field_type: "number", timing: "runtime", integer_only: true, last_value: "3", sort_order: 1 }),
      makeField({ name: "note", label: "Note", timing: "runtime", allow_empty: true, sort_order: 2 }),
      makeField({ name: "fixed", label: "Fixed", timing: "preset", default_value: "x" }),
    ];
    const onSubmit = vi.fn();
    render(<RuntimeInputModal scriptId="s1" onSubmit={onSubmit} onCancel={() => undefined} />);
    const count = await screen.findByLabelText("Count");
    expect((count as HTMLInputElement).value).toBe("3");

    fireEvent.change(count, { target: { value: "2.5" } });
    expect(screen.getAllByText("Integer only")).toHaveLength(2);
    expect((execute() as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(count, { target: { value: "4" } });
    fireEvent.click(execute());
    fireEvent.click(execute());
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(onSubmit).toHaveBeenCalledWith({ count: "4", note: "" });
  });

  it("keeps the values and says why when the run did not start, and lets the user try again", async () => {
    fields = [makeField({ name: "t", label: "T", timing: "runtime" })];
    const onSubmit = vi.fn(async () => "The run did not start: the script could not be saved (disk full).");
    render(<RuntimeInputModal scriptId="s1" onSubmit={onSubmit} onCancel={() => undefined} />);
    fireEvent.change(await screen.findByLabelText("T"), { target: { value: "typed" } });
    fireEvent.click(execute());
    expect((await screen.findByRole("alert")).textContent).toBe(
      "The run did not start: the script could not be saved (disk full).",
    );
    expect((screen.getByLabelText("T") as HTMLInputElement).value).toBe("typed");
    expect((execute() as HTMLButtonElement).disabled).toBe(false);

    onSubmit.mockResolvedValueOnce(null as unknown as string);
    fireEvent.click(execute());
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(onSubmit).toHaveBeenLastCalledWith({ t: "typed" });
  });

  it("opens with the first field under the keyboard, and Enter in it submits once the values pass", async () => {
    fields = [
      makeField({ name: "count", label: "Count", field_type: "number", timing: "runtime", sort_order: 1 }),
      makeField({ name: "who", label: "Who", timing: "runtime", sort_order: 2 }),
    ];
    const onSubmit = vi.fn();
    render(<RuntimeInputModal scriptId="s1" onSubmit={onSubmit} onCancel={() => undefined} />);
    const count = await screen.findByLabelText("Count");
    await waitFor(() => expect(document.activeElement).toBe(count));

    // The form's checks still hold: "Who" is missing.
    fireEvent.change(count, { target: { value: "3" } });
    fireEvent.keyDown(count, { key: "Enter" });
    expect(onSubmit).not.toHaveBeenCalled();

    fireEvent.change(screen.getByLabelText("Who"), { target: { value: "Aki" } });
    fireEvent.keyDown(screen.getByLabelText("Who"), { key: "Enter" });
    fireEvent.keyDown(screen.getByLabelText("Who"), { key: "Enter" });
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(onSubmit).toHaveBeenCalledWith({ count: "3", who: "Aki" });
  });

  it("starts empty when remembering is switched off", async () => {
    remember = "false";
    fields = [makeField({ name: "t", label: "T", timing: "runtime", last_value: "old" })];
    render(<RuntimeInputModal scriptId="s1" onSubmit={() => undefined} onCancel={() => undefined} />);
    expect(((await screen.findByLabelText("T")) as HTMLInputElement).value).toBe("");
  });

  it.each([
    ["en", "Could not load the input fields: Database is locked"],
    ["ja", "入力フィールドを読み込めませんでした: Database is locked"],
  ])("says why it cannot be submitted when the fields cannot be read (%s); Cancel and Escape still close", async (language, message) => {
    await catalogue.changeLanguage(language);
    fields = null;
    const onCancel = vi.fn();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    render(<RuntimeInputModal scriptId="s1" onSubmit={() => undefined} onCancel={onCancel} />);
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    await catalogue.changeLanguage("en");
    expect((execute() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(2);
  });
});
