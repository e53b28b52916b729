// The runner window's rows and the rules for the entries it takes from the
// launch queue, apart from React so that they can be checked as data.
import type { ExecutionOutput, ExecutionStarted } from "../api/events";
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
  /** The run's id, once its start has been told. */
  executionId?: string;
  /** What the run printed. */
  output?: string;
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

/** The row's run id after "execution-started": the newest running row of that script without one, for a run of this window's. */
export function nameNewestRun(jobs: RunnerJob[], started: ExecutionStarted): RunnerJob[] {
  if (started.source !== "runner" && started.source !== "schedule_popup") return jobs;
  const at = jobs.findLastIndex((job) => job.scriptId === started.scriptId && job.status === "running");
  const job = jobs[at];
  if (!job || job.executionId !== undefined) return jobs;
  return updateJob(jobs, job.jobId, { executionId: started.executionId });
}

/**
 * The rows with output added: a line that names its run (one that came after
 * the run's end) to that run's row only, any other line to the newest running
 * row of its script, as a script runs once at a time. A line of a run of no
 * row here (one the main window started) goes nowhere.
 */
export function addOutput(jobs: RunnerJob[], pieces: readonly ExecutionOutput[]): RunnerJob[] {
  const added = new Map<number, string[]>();
  for (const { scriptId, executionId, data } of pieces) {
    const at =
      executionId === undefined
        ? jobs.findLastIndex((job) => job.scriptId === scriptId && job.status === "running")
        : jobs.findIndex((job) => job.executionId === executionId);
    if (at === -1) continue;
    const texts = added.get(at) ?? [];
    texts.push(data);
    added.set(at, texts);
  }
  if (added.size === 0) return jobs;
  return jobs.map((job, at) => {
    const texts = added.get(at);
    return texts ? { ...job, output: (job.output ?? "") + texts.join("") } : job;
  });
}

export function updateJob(jobs: RunnerJob[], jobId: string, change: Partial<RunnerJob>): RunnerJob[] {
  return jobs.map((job) => (job.jobId === jobId ? { ...job, ...change } : job));
}
