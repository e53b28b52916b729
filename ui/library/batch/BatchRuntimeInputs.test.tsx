import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getSetting, listInputFields, type BatchWithItems } from "../../api";
import { makeField } from "../../fields/testing";
import { initCatalogue } from "../../i18n";
import { openDialog } from "../../platform";
import { BatchRuntimeInputs } from "./BatchRuntimeInputs";

vi.mock("../../api", () => ({ getSetting: vi.fn(), listInputFields: vi.fn() }));
vi.mock("../../platform", async (original) => ({ ...(await original<typeof import("../../platform")>()), openDialog: vi.fn() }));

initCatalogue("en");
const setting = vi.mocked(getSetting);
const fields = vi.mocked(listInputFields);

const batch: BatchWithItems = {
  batch: { id: "b1", name: "Night", mode: "sequential", group_name: null, execution_count: 0, created_at: "", updated_at: "" },
  items: [
    { id: "i1", batch_id: "b1", script_id: "s1", sort_order: 0, script_name: "Fetch" },
    { id: "i2", batch_id: "b1", script_id: "s2", sort_order: 1, script_name: "Mail" },
  ],
};

const execute = () => screen.getByRole("button", { name: "Execute" });

async function open() {
  const onSubmit = vi.fn();
  render(<BatchRuntimeInputs batch={batch} onSubmit={onSubmit} onCancel={vi.fn()} />);
  await act(async () => undefined);
  return onSubmit;
}

beforeEach(() => {
  setting.mockReset().mockResolvedValue(null);
  fields.mockReset();
});

describe("BatchRuntimeInputs", () => {
  it("shows why it cannot ask when the fields cannot be read, and cannot run the batch", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    fields.mockResolvedValueOnce([]).mockRejectedValueOnce("database is locked");
    const onSubmit = await open();
    expect(screen.getByRole("alert").textContent).toContain("database is locked");
    expect(execute()).toHaveProperty("disabled", true);
    fireEvent.click(execute());
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it.each([
    ["a folder", { field_type: "directory" }, "Browse"],
    ["one file", { field_type: "file" }, "Browse"],
    ["several files", { field_type: "file", multiple: true }, "Add file"],
  ])("logs a picker for %s that fails, and keeps the value", async (_, kind, button) => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.mocked(openDialog).mockRejectedValue("portal not available");
    fields.mockImplementation(async (scriptId) =>
      scriptId === "s1" ? [makeField({ name: "p", label: "P", timing: "runtime", ...kind })] : [],
    );
    await open();
    fireEvent.click(screen.getByRole("button", { name: button }));
    await act(async () => undefined);
    expect(logged).toHaveBeenCalledWith("File dialog error:", "portal not available");
    expect(execute()).toHaveProperty("disabled", true);
  });

  it("asks only the scripts with runtime fields and hands the values over once, by script", async () => {
    fields.mockImplementation(async (scriptId) =>
      scriptId === "s2"
        ? [
            makeField({ id: "to", name: "to", label: "Recipient", timing: "runtime", allow_empty: true, last_value: "" }),
            makeField({ id: "cc", name: "cc", label: "Copy", field_type: "checkbox", timing: "runtime" }),
          ]
        : [makeField({ name: "preset" })],
    );
    const onSubmit = await open();
    expect(screen.getByRole("heading", { name: "Mail" })).toBeTruthy();
    expect(screen.queryByRole("heading", { name: "Fetch" })).toBeNull();
    // Optional or not, a batch cannot stop to ask later.
    expect(screen.getByText("Required")).toBeTruthy();
    expect(execute()).toHaveProperty("disabled", true);

    fireEvent.change(screen.getByLabelText("Recipient"), { target: { value: "ops@example.com" } });
    expect(execute()).toHaveProperty("disabled", false);
    fireEvent.click(execute());
    fireEvent.click(execute());
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(onSubmit).toHaveBeenCalledWith({ s2: { to: "ops@example.com", cc: "" } });
  });

  it("starts every field empty when the last input is not remembered", async () => {
    setting.mockResolvedValue("false");
    fields.mockResolvedValue([makeField({ id: "q", name: "q", label: "Query", timing: "runtime", last_value: "old" })]);
    await open();
    expect(screen.getAllByLabelText("Query").map((input) => (input as HTMLInputElement).value)).toEqual(["", ""]);
  });
});
