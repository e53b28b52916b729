import type { Schedule } from "../../api/types";

/** A schedule record for tests, as the core lists it: every member set, the given ones overriding. */
export function makeSchedule(overrides: Partial<Schedule> = {}): Schedule {
  return {
    id: "sc1",
    name: "Stored",
    script_id: "s1",
    batch_id: null,
    trigger_type: "cron",
    cron_expr: "0 9 * * *",
    interval_seconds: null,
    enabled: true,
    run_once_per_day: false,
    catch_up: false,
    startup_delay_sec: 10,
    last_run_at: null,
    last_status: null,
    next_run_at: null,
    run_count: 0,
    created_at: "",
    updated_at: "",
    target_name: "Report",
    runtime_prompt_mode: "queue",
    waiting_since: null,
    ...overrides,
  };
}
