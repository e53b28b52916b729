import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chooseFromList } from "../../common/selectListTesting";
import { createSchedule, listInputFields, previewCronNext, updateSchedule } from "../../api";
import { makeField } from "../../fields/testing";
import { initCatalogue } from "../../i18n";
import { makeScript } from "../scriptFixture";
import { ScheduleEditor } from "./ScheduleEditor";
import { makeSchedule } from "./scheduleFixture";

vi.mock("../../api", () => ({
  createSchedule: vi.fn(),
  updateSchedule: vi.fn(),
  listInputFields: vi.fn(),
  previewCronNext: vi.fn(),
}));

const catalogue = initCatalogue("en");
const preview = vi.mocked(previewCronNext);
const create = vi.mocked(createSchedule);
const update = vi.mocked(updateSchedule);
const fields = vi.mocked(listInputFields);
const scripts = [makeScript("s1", { name: "Report" }), makeScript("s2", { name: "Backup" })];
const batches = [{ batch: { id: "b1", name: "Night", mode: "sequential", group_name: null, execution_count: 0, created_at: "", updated_at: "" }, items: [] }];

/** Answers the preview calls one by one, when the test says. */
function heldPreviews() {
  const calls: { expr: string; answer: (times: string[]) => void; fail: (error: string) => void }[] = [];
  preview.mockImplementation(
    (expr) =>
      new Promise<string[]>((resolve, reject) => {
        calls.push({ expr, answer: resolve, fail: reject });
      }),
  );
  return calls;
}

const saveButton = (name = "Create") => screen.getByRole("button", { name });
const settle = () => act(async () => undefined);
const quiet = () => act(async () => void vi.advanceTimersByTime(300));

function open(props: Partial<Parameters<typeof ScheduleEditor>[0]> = {}) {
  const onSaved = vi.fn();
  render(<ScheduleEditor schedule={null} scripts={scripts} batches={batches} onSaved={onSaved} onCancel={vi.fn()} {...props} />);
  return onSaved;
}

beforeEach(async () => {
  vi.useFakeTimers();
  await catalogue.changeLanguage("en");
  preview.mockReset().mockResolvedValue(["2030-01-01T09:00:00+09:00"]);
  create.mockReset().mockResolvedValue("new-id");
  update.mockReset().mockResolvedValue(undefined);
  fields.mockReset().mockResolvedValue([]);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("ScheduleEditor", () => {
  it("a new schedule from a script's menu: daily at 09:00, previewed, saved with the defaults", async () => {
    const onSaved = open({ defaultScriptId: "s1" });
    expect(screen.getByRole("textbox", { name: "Name" })).toHaveProperty("value", "Report");
    expect(saveButton()).toHaveProperty("disabled", true);
    await quiet();
    expect(preview).toHaveBeenCalledWith("0 9 * * *", 3);
    expect(saveButton()).toHaveProperty("disabled", false);

    fireEvent.click(saveButton());
    await settle();
    expect(create).toHaveBeenCalledWith({
      name: "Report",
      script_id: "s1",
      batch_id: null,
      trigger_type: "cron",
      cron_expr: "0 9 * * *",
      interval_seconds: null,
      enabled: true,
      run_once_per_day: false,
      catch_up: false,
      startup_delay_sec: null,
      runtime_prompt_mode: "queue",
    });
    expect(onSaved).toHaveBeenCalledTimes(1);
  });

  it("shows only the answer for the expression as it now reads; a late answer for an old one is dropped", async () => {
    const calls = heldPreviews();
    open({ schedule: makeSchedule({ cron_expr: "*/5 * * * *" }) });
    const input = screen.getByRole("textbox", { name: "Cron expression" });
    await quiet();
    fireEvent.change(input, { target: { value: "bad" } });
    await quiet();
    expect(calls.map((call) => call.expr)).toEqual(["*/5 * * * *", "bad"]);

    // The newer expression's answer comes first, the stale one after it.
    await act(async () => calls[1]?.fail("Invalid cron expression: bad"));
    await act(async () => calls[0]?.answer(["2030-01-01T00:05:00+00:00"]));
    expect(screen.getByText("Invalid cron expression")).toBeTruthy();
    expect(screen.queryByText("Next runs")).toBeNull();
    expect(saveButton("Edit")).toHaveProperty("disabled", true);
  });

  it("blocks saving while the changed expression has no answer yet", async () => {
    const calls = heldPreviews();
    open({ schedule: makeSchedule({ cron_expr: "*/5 * * * *" }) });
    await quiet();
    await act(async () => calls[0]?.answer(["2030-01-01T00:05:00+00:00"]));
    expect(saveButton("Edit")).toHaveProperty("disabled", false);

    fireEvent.change(screen.getByRole("textbox", { name: "Cron expression" }), { target: { value: "61 * * * *" } });
    expect(saveButton("Edit")).toHaveProperty("disabled", true);
    await quiet();
    expect(saveButton("Edit")).toHaveProperty("disabled", true);
    await act(async () => calls[1]?.answer(["2030-01-01T01:01:00+00:00"]));
    expect(saveButton("Edit")).toHaveProperty("disabled", false);
  });

  it("an invalid expression blocks saving until the trigger becomes startup", async () => {
    preview.mockRejectedValue("Invalid cron expression");
    open({ schedule: makeSchedule({ cron_expr: "nonsense" }) });
    await quiet();
    expect(screen.getByText("Invalid cron expression")).toBeTruthy();
    expect(saveButton("Edit")).toHaveProperty("disabled", true);

    fireEvent.click(screen.getByRole("button", { name: "On app startup" }));
    expect(screen.queryByText("Invalid cron expression")).toBeNull();
    expect(saveButton("Edit")).toHaveProperty("disabled", false);
  });

  it("a stored six-field weekly expression opens in the builder and is saved as five fields", async () => {
    open({ schedule: makeSchedule({ cron_expr: "0 30 9 * * 2" }) });
    expect(screen.getByRole("button", { name: "Weekly" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Tue" }).getAttribute("aria-pressed")).toBe("true");
    await quiet();
    expect(preview).toHaveBeenLastCalledWith("30 9 * * 2", 3);
    fireEvent.click(saveButton("Edit"));
    await settle();
    expect(update).toHaveBeenCalledWith("sc1", expect.objectContaining({ cron_expr: "30 9 * * 2" }));
  });

  it("weekly days are written sorted, and no day blocks saving", async () => {
    open({ defaultScriptId: "s1" });
    fireEvent.click(screen.getByRole("button", { name: "Weekly" }));
    fireEvent.click(screen.getByRole("button", { name: "Fri" }));
    await quiet();
    expect(preview).toHaveBeenLastCalledWith("0 9 * * 1,5", 3);
    fireEvent.click(screen.getByRole("button", { name: "Mon" }));
    fireEvent.click(screen.getByRole("button", { name: "Fri" }));
    await quiet();
    expect(saveButton()).toHaveProperty("disabled", true);
  });

  it.each([
    [5400, "90", "Interval (minutes)"],
    [90, "90", "Interval (seconds)"],
    [7200, "2", "Interval (hours)"],
  ])("an interval of %s seconds opens as %s %s and is saved unchanged", async (seconds, value, unit) => {
    open({ schedule: makeSchedule({ trigger_type: "interval", cron_expr: null, interval_seconds: seconds }) });
    expect(screen.getByRole("spinbutton", { name: "Time between runs" })).toHaveProperty("value", value);
    expect(screen.getByRole("combobox", { name: "unit" }).textContent).toBe(unit);
    fireEvent.click(saveButton("Edit"));
    await settle();
    expect(update).toHaveBeenCalledWith("sc1", expect.objectContaining({ interval_seconds: seconds, cron_expr: null }));
  });

  it("an interval typed as 0 blocks saving", () => {
    open({ schedule: makeSchedule({ trigger_type: "interval", cron_expr: null, interval_seconds: 60 }) });
    fireEvent.change(screen.getByRole("spinbutton", { name: "Time between runs" }), { target: { value: "0" } });
    expect(saveButton("Edit")).toHaveProperty("disabled", true);
  });

  it("a script with a runtime field offers the prompt mode; a batch target does not, but sends it", async () => {
    fields.mockResolvedValue([makeField({ timing: "runtime" })]);
    open({ defaultScriptId: "s1" });
    await settle();
    expect(screen.getByText(/runtime input fields/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Queue (notify only)" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Show Runner immediately" }));

    fireEvent.click(screen.getByRole("button", { name: "Batch" }));
    expect(screen.queryByText(/runtime input fields/)).toBeNull();
    chooseFromList(screen.getByRole("combobox", { name: "Select batch" }), "Night");
    await quiet();
    fireEvent.click(saveButton());
    await settle();
    expect(create).toHaveBeenCalledWith(
      expect.objectContaining({ script_id: null, batch_id: "b1", runtime_prompt_mode: "popup" }),
    );
  });

  it("a failed save keeps the editor open with the command's text", async () => {
    create.mockRejectedValue("CHECK constraint failed");
    const onSaved = open({ defaultScriptId: "s1" });
    await quiet();
    fireEvent.click(saveButton());
    await settle();
    expect(screen.getByText("Save failed: CHECK constraint failed")).toBeTruthy();
    expect(onSaved).not.toHaveBeenCalled();
    expect(saveButton()).toHaveProperty("disabled", false);
  });
});
