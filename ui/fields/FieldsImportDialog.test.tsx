import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { catalogue, initCatalogue } from "../i18n";
import { parseFieldsBlock } from "./fieldsBlock";
import { diffFields } from "./fieldsDiff";
import { FieldsImportDialog } from "./FieldsImportDialog";
import { makeField } from "./testing";

initCatalogue("en");

const code = `
# === dovex:fields ===
# {"fields": [
#   {"name": "mode", "field_type": "select", "options": ["fast", "slow"]},
#   {"name": "out", "field_type": "file", "multiple": true, "allow_empty": true},
#   {"name": "path", "field_type": "directory"},
#   {"name": "count", "field_type": "integer"}
# ]}
# === /dovex:fields ===
`;

function open(error?: string) {
  const parsed = parseFieldsBlock(code);
  const diff = diffFields([makeField({ name: "path", field_type: "file" })], parsed.fields);
  const onApply = vi.fn();
  const onCancel = vi.fn();
  render(<FieldsImportDialog diff={diff} errors={parsed.errors} onApply={onApply} onCancel={onCancel} error={error} />);
  return { onApply, onCancel, diff };
}

beforeEach(async () => {
  await catalogue.changeLanguage("en");
});

describe("FieldsImportDialog", () => {
  it("offers added fields ticked and changed ones not, and hands over what is ticked", () => {
    const { onApply, diff } = open();
    expect(screen.getByText("Add (2)")).toBeTruthy();
    expect(screen.getByText("Change (1)")).toBeTruthy();
    expect(screen.getByText("options: fast / slow")).toBeTruthy();
    expect(screen.getByText("type: file → directory")).toBeTruthy();
    expect(screen.getByText("#4: field_type が不正です: integer")).toBeTruthy();
    expect(screen.getByText("multi")).toBeTruthy();
    const boxes = screen.getAllByRole<HTMLInputElement>("checkbox");
    expect(boxes.map((box) => box.checked)).toEqual([true, true, false]);

    fireEvent.click(boxes[0] as HTMLElement);
    fireEvent.click(boxes[2] as HTMLElement);
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(onApply).toHaveBeenCalledWith([diff.added[1]], [diff.changed[0]?.proposed]);
  });

  it("cannot apply with nothing ticked; Escape cancels", () => {
    const { onApply, onCancel } = open();
    for (const box of screen.getAllByRole<HTMLInputElement>("checkbox")) if (box.checked) fireEvent.click(box);
    const apply = screen.getByRole<HTMLButtonElement>("button", { name: "Apply" });
    expect(apply.disabled).toBe(true);
    fireEvent.click(apply);
    expect(onApply).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("shows why the last apply failed", () => {
    open("Not saved: database is locked");
    expect(screen.getByRole("alert").textContent).toBe("Not saved: database is locked");
  });

  it("says when nothing is to be applied, in Japanese too", async () => {
    await catalogue.changeLanguage("ja");
    render(<FieldsImportDialog diff={{ added: [], changed: [], unchanged: [] }} errors={[]} onApply={vi.fn()} onCancel={vi.fn()} />);
    expect(screen.getByText("適用すべき変更はありません（すべて既存フィールドと一致）")).toBeTruthy();
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "適用" }).disabled).toBe(true);
  });
});
