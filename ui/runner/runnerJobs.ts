// The runner window's rows and the rules for the entries it takes from the
// launch queue, apart from React so that they can be checked as data.
import type { InputField, LaunchSource } from "../api/types";
import { findMissingPaths, presetValues, validatePresetDefaults, type PathCheck } from "../fields";

export type RunnerJobStatus = "input_required" | "running" | "success" | "error";

export interface RunnerJob {
  jobId: string;
  scriptId: string;
  scriptName: string;
  status: RunnerJobStatus;
  error?: string;
  pendingPromptId?: string;
}

/** A run that waits for its runtime values. */
export interface RunnerForm {
  jobId: string;
  scriptId: string;
  scriptName: string;
  pendingPromptId: string | null;
  source: LaunchSource;
  fields: InputField[];
  values: Record<string, string | string[]>;
}

/** Scheduled prompts keep their source; everything else runs as the runner's. */
export function launchSourceOf(source: LaunchSource): LaunchSource {
  return source === "schedule_popup" || source === "schedule_silent" ? "schedule_popup" : "runner";
}

/**
 * The labels of the preset fields whose stored values would fail, each once,
 * in the order: missing, extension, number, pattern, path.
 */
export async function failingPresetLabels(fields: InputField[], pathExists: PathCheck): Promise<string[]> {
  const { allErrors } = validatePresetDefaults(fields);
  const missingPaths = await findMissingPaths(fields, presetValues(fields), pathExists);
  const labels = [...allErrors.map((error) => error.field.label), ...missingPaths.map((field) => field.label)];
  return [...new Set(labels)];
}

/** The row's status after "execution-done": only the newest running row of that script changes. */
export function finishNewestRun(jobs: RunnerJob[], scriptId: string, status: string): RunnerJob[] {
  for (let at = jobs.length - 1; at >= 0; at--) {
    const job = jobs[at] as RunnerJob;
    if (job.scriptId === scriptId && job.status === "running") {
      const next = [...jobs];
      next[at] = { ...job, status: status === "success" ? "success" : "error" };
      return next;
    }
  }
  return jobs;
}

export function updateJob(jobs: RunnerJob[], jobId: string, change: Partial<RunnerJob>): RunnerJob[] {
  return jobs.map((job) => (job.jobId === jobId ? { ...job, ...change } : job));
}
