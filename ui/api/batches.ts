import { invoke } from "../platform";
import type {
  Batch,
  BatchWithItems,
  InputValues,
  SaveBatchRequest,
  SaveScheduleRequest,
  Schedule,
} from "./types";

export const listBatches = () => invoke<BatchWithItems[]>("list_batches");

export const createBatch = (req: SaveBatchRequest) => invoke<Batch>("create_batch", { req });

export const updateBatch = (id: string, req: SaveBatchRequest) =>
  invoke<void>("update_batch", { id, req });

export const deleteBatch = (id: string) => invoke<void>("delete_batch", { id });

/** Runtime input values by script id, for the scripts that ask at run time. */
export const executeBatch = (batchId: string, runtimeInputs?: Record<string, InputValues>) =>
  invoke<unknown>("execute_batch", { batchId, runtimeInputs });

export const listSchedules = () => invoke<Schedule[]>("list_schedules");

/** Resolves with the new schedule's id. */
export const createSchedule = (req: SaveScheduleRequest) =>
  invoke<string>("create_schedule", { req });

export const updateSchedule = (id: string, req: SaveScheduleRequest) =>
  invoke<void>("update_schedule", { id, req });

export const deleteSchedule = (id: string) => invoke<void>("delete_schedule", { id });

export const setScheduleEnabled = (id: string, enabled: boolean) =>
  invoke<void>("set_schedule_enabled", { id, enabled });

export const runScheduleNow = (id: string) => invoke<unknown>("run_schedule_now", { id });

/** The next fire times of a cron expression; three unless asked otherwise. */
export const previewCronNext = (expr: string, count = 3) =>
  invoke<string[]>("preview_cron_next", { expr, count });
