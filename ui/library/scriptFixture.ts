import type { Script } from "../api/types";

/** A script record for tests: every member set, the given ones overriding. */
export function makeScript(id: string, overrides: Partial<Script> = {}): Script {
  return {
    id,
    origin_id: id,
    name: id,
    description: "",
    code: "",
    group_name: null,
    script_type: "standard",
    browser_channel: "chrome",
    browser_keep_open: false,
    created_at: "2024-01-01T12:00:00Z",
    updated_at: "2024-01-01T12:00:00Z",
    favorite: false,
    execution_count: 0,
    last_status: null,
    last_executed_at: null,
    sort_order: 0,
    ...overrides,
  };
}
