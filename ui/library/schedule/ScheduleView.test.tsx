import { act, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Schedule } from "../../api";
import { catalogue, initCatalogue } from "../../i18n";
import { hostEmit, installFakeHost, removeFakeHost } from "../../platform/fakeHost";
import { makeSchedule } from "./scheduleFixture";
import { ScheduleView } from "./ScheduleView";

initCatalogue("en");

// What list_schedules answers now: the core's schedules as they stand.
let stored: Schedule[];

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  stored = [];
  installFakeHost((message) => {
    if (message.cmd === "list_schedules") return { ok: true, value: stored };
    if (message.cmd === "list_batches") return { ok: true, value: [] };
    return { ok: true, value: null };
  });
});

afterEach(removeFakeHost);

const noop = () => undefined;
const row = () => screen.getByTestId("schedule-row");

describe("ScheduleView", () => {
  // The page stays open while the schedule fires: each change the core tells
  // of is in the row at once, without leaving the view.
  it("follows the firings as the core tells of them", async () => {
    const times = (next: string) => ({ next_run_at: next });
    stored = [makeSchedule({ name: "Morning", ...times("2026-05-02T09:00:00Z") })];
    render(<ScheduleView scripts={[]} createTrigger={0} onCountChange={noop} />);
    await waitFor(() => expect(within(row()).getByText("Not run yet")).toBeTruthy());
    const nextTime = () => within(row()).getByText(/At specific time/).textContent;
    const before = nextTime();

    for (const [change, shows] of [
      [{ waiting_since: "2026-05-02T09:00:00Z", ...times("2026-05-03T09:00:00Z") }, "Waiting for input since"],
      [{ waiting_since: null, last_status: "running", last_run_at: "2026-05-02T09:01:00Z", run_count: 1 }, "Running"],
      [{ last_status: "success" }, "Success"],
    ] as const) {
      stored = [{ ...stored[0]!, ...change }];
      act(() => hostEmit("schedules-changed", null));
      await waitFor(() => expect(row().textContent).toContain(shows));
    }
    expect(nextTime()).not.toBe(before);
    expect(screen.queryByTestId("schedule-waiting")).toBeNull();
  });
});
