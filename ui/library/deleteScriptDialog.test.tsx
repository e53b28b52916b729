import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { initCatalogue } from "../i18n";
import { DeleteScriptDialog } from "./LibraryDialogs";

const noop = () => {};

describe("the question before a script is deleted names what goes with it", () => {
  it.each([
    ["en", { schedules: 2, prompts: 1 }, ["It has 2 schedules, which will be deleted with it.", "1 pending input request for it will be discarded."], []],
    ["en", { schedules: 1, prompts: 3 }, ["It has 1 schedule, which will be deleted with it.", "3 pending input requests for it will be discarded."], []],
    ["en", { schedules: 0, prompts: 0 }, [], ["schedule", "pending"]],
    ["en", null, [], ["schedule", "pending"]],
    ["ja", { schedules: 2, prompts: 1 }, ["スケジュール 2 件も削除されます。", "入力待ち 1 件も破棄されます。"], []],
    ["ja", { schedules: 0, prompts: 4 }, ["入力待ち 4 件も破棄されます。"], ["スケジュール"]],
  ] as const)("%s %j", (language, dependents, shown, absent) => {
    initCatalogue(language);
    render(<DeleteScriptDialog name="Backup" dependents={dependents} onDelete={noop} onCancel={noop} />);
    const text = screen.getByRole("dialog").textContent ?? "";
    for (const line of shown) expect(text).toContain(line);
    for (const word of absent) expect(text).not.toContain(word);
  });
});
