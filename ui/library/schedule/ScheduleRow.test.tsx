import { render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Schedule } from "../../api";
import { initCatalogue } from "../../i18n";
import { ScheduleRow } from "./ScheduleRow";
import { makeSchedule } from "./scheduleFixture";

const catalogue = initCatalogue("en");

/** Times shown as stored, so that each line names the instant it was given. */
const asStored = (text: string | null | undefined) => text ?? "—";

function renderRow(stored: Schedule) {
  const { unmount } = render(
    <ScheduleRow
      schedule={stored}
      formatDateTime={asStored}
      onToggle={vi.fn()}
      onEdit={vi.fn()}
      onDelete={vi.fn()}
      onRunNow={vi.fn()}
    />,
  );
  return { row: screen.getByTestId("schedule-row"), unmount };
}

const earlier = "2026-05-01T18:00:01Z";
const waiting = "2026-05-02T18:00:02Z";

describe("ScheduleRow", () => {
  beforeEach(async () => {
    await catalogue.changeLanguage("en");
  });

  // The schedule as the core lists it in each state of its firings: the last run's line names
  // only runs that happened, and a firing that waits for input has a line of its own.
  it.each([
    {
      state: "never fired",
      stored: {},
      en: { status: "Not run yet", tone: null, lastRun: "Last run: —", runs: "Runs: 0", waiting: null },
      ja: { status: "未実行", tone: null, lastRun: "最終実行: —", runs: "実行回数: 0", waiting: null },
    },
    {
      state: "a firing waits for input after a run that succeeded (queue or popup)",
      stored: { last_run_at: earlier, last_status: "success", run_count: 1, waiting_since: waiting },
      en: {
        status: "Success",
        tone: "text-kanagawa-green",
        lastRun: `Last run: ${earlier}`,
        runs: "Runs: 1",
        waiting: `Waiting for input since ${waiting}`,
      },
      ja: {
        status: "成功",
        tone: "text-kanagawa-green",
        lastRun: `最終実行: ${earlier}`,
        runs: "実行回数: 1",
        waiting: `${waiting} から入力待ち`,
      },
    },
    {
      state: "the first firing waits for input",
      stored: { waiting_since: waiting },
      en: { status: "Not run yet", tone: null, lastRun: "Last run: —", runs: "Runs: 0", waiting: `Waiting for input since ${waiting}` },
      ja: { status: "未実行", tone: null, lastRun: "最終実行: —", runs: "実行回数: 0", waiting: `${waiting} から入力待ち` },
    },
    {
      state: "its run still runs",
      stored: { last_run_at: waiting, last_status: "running", run_count: 2 },
      en: { status: "Running", tone: "text-foreground-muted", lastRun: `Last run: ${waiting}`, runs: "Runs: 2", waiting: null },
      ja: { status: "実行中", tone: "text-foreground-muted", lastRun: `最終実行: ${waiting}`, runs: "実行回数: 2", waiting: null },
    },
    {
      state: "its run failed, or its start did",
      stored: { last_run_at: waiting, last_status: "failure", run_count: 2 },
      en: { status: "Failure", tone: "text-kanagawa-red", lastRun: `Last run: ${waiting}`, runs: "Runs: 2", waiting: null },
      ja: { status: "失敗", tone: "text-kanagawa-red", lastRun: `最終実行: ${waiting}`, runs: "実行回数: 2", waiting: null },
    },
  ] as const)("$state", async ({ stored, en, ja }) => {
    for (const [language, expected] of [
      ["en", en],
      ["ja", ja],
    ] as const) {
      await catalogue.changeLanguage(language);
      const { row, unmount } = renderRow(makeSchedule(stored));
      const status = within(row).getByText(expected.status, { exact: true });
      const tones = status.className.split(" ").filter((name) => /^text-(kanagawa|foreground)/.test(name));
      expect(tones).toEqual(expected.tone ? [expected.tone] : []);
      within(row).getByText(expected.lastRun, { exact: true });
      within(row).getByText(expected.runs, { exact: true });
      const line = within(row).queryByTestId("schedule-waiting");
      if (expected.waiting) {
        expect(line?.textContent).toBe(expected.waiting);
        // In the colour of texts that must read, in every theme.
        expect(line?.classList.contains("text-warning")).toBe(true);
        // Cut to the row's width when long, and whole in its tooltip.
        expect(within(line as HTMLElement).getByTitle(expected.waiting).classList.contains("truncate")).toBe(true);
      } else {
        expect(line).toBeNull();
      }
      unmount();
    }
  });
});
