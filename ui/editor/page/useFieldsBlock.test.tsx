import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { listInputFields, saveInputFields } from "../../api";
import type { InputField } from "../../api/types";
import { makeField } from "../../fields/testing";
import { catalogue, initCatalogue } from "../../i18n";
import { useFieldsBlock } from "./useFieldsBlock";

vi.mock("../../api", async (original) => ({
  ...(await original<typeof import("../../api")>()),
  saveInputFields: vi.fn(),
  listInputFields: vi.fn(),
}));

initCatalogue("en");
const save = vi.mocked(saveInputFields);
const list = vi.mocked(listInputFields);

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  vi.useFakeTimers();
  save.mockReset().mockResolvedValue(undefined);
  list.mockReset().mockResolvedValue([makeField({ name: "city", label: "city", timing: "runtime" })]);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const block = (fields: object[]) =>
  `print(1)\n# === dovex:fields ===\n# ${JSON.stringify({ fields })}\n# === /dovex:fields ===\n`;
const city = { name: "city", field_type: "text", timing: "runtime" };

function Harness({ code, fields, onFieldsChange }: { code: string; fields: InputField[]; onFieldsChange(f: InputField[]): void }) {
  const flow = useFieldsBlock({ scriptId: "s1", code, fields, onFieldsChange });
  return (
    <>
      {flow.showButton && (
        <button type="button" onClick={flow.openDialog}>
          open block
        </button>
      )}
      {flow.dialog}
    </>
  );
}

function mount(code: string, fields: InputField[] = []) {
  const onFieldsChange = vi.fn();
  const view = render(<Harness code={code} fields={fields} onFieldsChange={onFieldsChange} />);
  return {
    onFieldsChange,
    type: (next: string) => view.rerender(<Harness code={next} fields={fields} onFieldsChange={onFieldsChange} />),
  };
}

const dialog = () => screen.queryByRole("dialog");
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("a fields block in the code", () => {
  it("opens the dialog once, 800 ms after typing stops, and again only when the block changes", async () => {
    const view = mount("print(1)\n");
    view.type(block([city]));
    await advance(799);
    expect(dialog()).toBeNull();
    await advance(1);
    expect(dialog()).not.toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(dialog()).toBeNull();
    expect(screen.getByRole("button", { name: "open block" })).toBeTruthy();
    view.type(block([city]) + "print(2)\n");
    await advance(2000);
    expect(dialog()).toBeNull();

    view.type(block([city, { name: "n", field_type: "number" }]));
    await advance(800);
    expect(dialog()).not.toBeNull();
  });

  it("stays closed for a block that matches the fields", async () => {
    const existing = [makeField({ name: "city", label: "city", field_type: "text", timing: "runtime" })];
    mount(block([city]), existing);
    await advance(800);
    expect(dialog()).toBeNull();
    expect(screen.queryByRole("button", { name: "open block" })).toBeNull();
  });

  it("saves the accepted fields and closes; a failed save stays open and says why", async () => {
    const view = mount("print(1)\n");
    view.type(block([city]));
    await advance(800);
    save.mockRejectedValueOnce("database is locked");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Apply" })));
    expect(dialog()).not.toBeNull();
    expect(dialog()?.textContent).toContain("database is locked");
    expect(view.onFieldsChange).not.toHaveBeenCalled();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Apply" })));
    expect(dialog()).toBeNull();
    expect(save).toHaveBeenLastCalledWith("s1", [expect.objectContaining({ name: "city", label: "city", sort_order: 0 })]);
    expect(view.onFieldsChange).toHaveBeenCalledWith([expect.objectContaining({ name: "city" })]);
  });
});
