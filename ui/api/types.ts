// The records the core sends and the requests it reads, member for member as
// they travel (snake_case), so nothing needs converting on either side.

export interface Script {
  id: string;
  origin_id: string;
  name: string;
  description: string;
  code: string;
  group_name: string | null;
  script_type: string;
  browser_channel: string;
  browser_keep_open: boolean;
  created_at: string;
  updated_at: string;
  favorite: boolean;
  execution_count: number;
  last_status: string | null;
  last_executed_at: string | null;
  sort_order: number;
}

/**
 * A script as the library lists it: the record without its code, which only
 * the script's own page and a run need (a large library's code is megabytes).
 */
export type ScriptSummary = Omit<Script, "code">;

export interface InputField {
  id: string;
  script_id: string;
  /** The key under which the script receives the value. */
  name: string;
  /** What the user sees. */
  label: string;
  field_type: string;
  required: boolean;
  options: string[] | null;
  sort_order: number;
  /** "preset" or "runtime". */
  timing: string;
  multiple: boolean;
  last_value: string | null;
  extensions: string | null;
  min_val: number | null;
  max_val: number | null;
  integer_only: boolean;
  pattern: string | null;
  default_value: string | null;
  allow_empty: boolean;
}

export interface ExecutionLog {
  id: string;
  script_id: string;
  started_at: string;
  finished_at: string | null;
  status: string;
  input_json: string | null;
  stdout: string | null;
  stderr: string | null;
  file_changes: string | null;
}

export interface Batch {
  id: string;
  name: string;
  /** "sequential" or "parallel". */
  mode: string;
  group_name: string | null;
  execution_count: number;
  created_at: string;
  updated_at: string;
}

export interface BatchItem {
  id: string;
  batch_id: string;
  script_id: string;
  sort_order: number;
  /** null when the script has been deleted since. */
  script_name: string | null;
}

export interface BatchWithItems {
  batch: Batch;
  items: BatchItem[];
}

export interface Schedule {
  id: string;
  name: string;
  script_id: string | null;
  batch_id: string | null;
  /** "cron", "startup" or "interval". */
  trigger_type: string;
  cron_expr: string | null;
  interval_seconds: number | null;
  enabled: boolean;
  run_once_per_day: boolean;
  catch_up: boolean;
  startup_delay_sec: number;
  last_run_at: string | null;
  last_status: string | null;
  next_run_at: string | null;
  run_count: number;
  created_at: string;
  updated_at: string;
  /** The script's or the batch's name. */
  target_name: string | null;
  runtime_prompt_mode: string;
  /** When the oldest firing still waiting for the user's input fired; null when none waits. Such a firing is no run yet. */
  waiting_since: string | null;
}

export interface ScheduleRun {
  id: string;
  schedule_id: string;
  started_at: string;
  finished_at: string | null;
  status: string;
  error_message: string | null;
  execution_log_id: string | null;
}

export interface PendingPrompt {
  id: string;
  schedule_id: string;
  script_id: string;
  triggered_at: string;
  status: string;
  updated_at: string;
  schedule_name: string | null;
  script_name: string | null;
}

/** What started a run. */
export type LaunchSource =
  | "manual"
  | "runner"
  | "dovex_run"
  | "schedule_silent"
  | "schedule_popup"
  | "batch_internal";

export interface LaunchEntry {
  script_id: string;
  pending_prompt_id: string | null;
  source: LaunchSource;
}

export interface CreateScriptRequest {
  name: string;
  description: string;
  code: string;
  group_name?: string | null;
  script_type?: string | null;
}

export interface UpdateScriptRequest extends CreateScriptRequest {
  id: string;
}

export interface CreateInputFieldRequest {
  script_id: string;
  name: string;
  label: string;
  field_type: string;
  required: boolean;
  options?: string[] | null;
  sort_order: number;
  timing: string;
  multiple: boolean;
  extensions?: string | null;
  min_val?: number | null;
  max_val?: number | null;
  integer_only: boolean;
  pattern?: string | null;
  default_value?: string | null;
  allow_empty?: boolean;
}

export interface SaveBatchRequest {
  name: string;
  mode: string;
  group_name: string | null;
  script_ids: string[];
}

export interface SaveScheduleRequest {
  name: string;
  script_id: string | null;
  batch_id: string | null;
  trigger_type: string;
  cron_expr: string | null;
  interval_seconds: number | null;
  enabled: boolean;
  run_once_per_day: boolean;
  catch_up: boolean;
  startup_delay_sec: number | null;
  runtime_prompt_mode: string | null;
}

/** Input values by field name, as a run receives them. */
export type InputValues = Record<string, unknown>;
