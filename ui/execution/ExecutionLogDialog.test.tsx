import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ExecutionLog } from "../api/types";
import { catalogue, initCatalogue } from "../i18n";
import { installFakeHost, removeFakeHost } from "../platform/fakeHost";
import { ExecutionLogDialog } from "./ExecutionLogDialog";

initCatalogue("en");

let logs: ExecutionLog[] | null;

const log = (overrides: Partial<ExecutionLog>): ExecutionLog => ({
  id: "l1",
  script_id: "s1",
  started_at: "2026-01-01T00:00:00Z",
  finished_at: "2026-01-01T00:00:00.250Z",
  status: "success",
  input_json: null,
  stdout: null,
  stderr: null,
  file_changes: null,
  ...overrides,
});

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  installFakeHost((message) =>
    message.cmd === "get_execution_logs" && logs ? { ok: true, value: logs } : { ok: false, error: "Database is locked" },
  );
});

afterEach(removeFakeHost);

describe("ExecutionLogDialog", () => {
  it("lists the runs with status and duration and opens one at a time", async () => {
    const changes = JSON.stringify([{ folder: "/out", changes: [{ kind: "modified", name: "a.csv", path: "/out/a.csv", is_dir: false, size: 2048, old_size: 1000 }] }]);
    logs = [
      log({ id: "new", status: "error", finished_at: null, stderr: "boom", input_json: '{"a":"1"}', file_changes: changes }),
      log({ id: "old", status: "strange", stdout: "fine", file_changes: "[{" }),
    ];
    render(<ExecutionLogDialog scriptId="s1" onClose={() => undefined} />);
    const rows = await screen.findAllByRole("button", { expanded: false });
    expect(rows.map((row) => row.textContent)).toEqual([expect.stringMatching(/Error-$/), expect.stringMatching(/strange250ms$/)]);

    fireEvent.click(rows[0] as HTMLElement);
    expect(screen.getByText("boom")).toBeTruthy();
    expect(screen.getByText('{"a":"1"}')).toBeTruthy();
    expect(screen.getByText("1000 B → 2.0 KB")).toBeTruthy();

    fireEvent.click(rows[1] as HTMLElement);
    expect(screen.queryByText("boom")).toBeNull();
    expect(screen.getByText("fine")).toBeTruthy();
    expect(screen.queryByTestId("file-changes")).toBeNull();
  });

  it.each([
    ["en", "The execution logs could not be read: Database is locked"],
    ["ja", "実行ログを読み込めませんでした: Database is locked"],
  ])("says why when the logs cannot be read, instead of an empty history (%s)", async (language, message) => {
    await catalogue.changeLanguage(language);
    logs = null;
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    render(<ExecutionLogDialog scriptId="s1" onClose={() => undefined} />);
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect(screen.queryByText(/No execution history|実行履歴がありません/)).toBeNull();
  });
});
