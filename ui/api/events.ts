// The events the core sends to the pages, and what each carries. Pages receive
// them with useHostEvent from ui/platform under these names.

import type { LaunchSource } from "./types";

export const coreEvents = {
  /** A run has started, wherever it was started: ExecutionStarted. */
  executionStarted: "execution-started",
  /** A run has ended: ExecutionDone. */
  executionDone: "execution-done",
  /** What a run printed, a line or part of one: ExecutionOutput. */
  executionStdout: "execution-stdout",
  executionStderr: "execution-stderr",
  /** The pending prompts changed; no payload. */
  pendingPromptsUpdated: "pending-prompts-updated",
  /**
   * What a schedule's row shows changed (a firing, its wait for input, its
   * run's end, a planned time); no payload. Changes close together come as one.
   */
  schedulesChanged: "schedules-changed",
  /** A launch file started a script; the payload is not read. */
  dovexrunExecute: "dovexrun-execute",
  /** Entries wait in the launch queue for the runner window; no payload. */
  runnerLaunch: "runner-launch",
  /** A line of a batch's own output: BatchOutput. */
  batchStdout: "batch-stdout",
  /** A batch moved on: BatchProgress. */
  batchProgress: "batch-progress",
  /** A code recording has ended: CodegenResult. */
  codegenDone: "codegen-done",
  /** The user asked to quit while runs go: QuitRequest, to the main window. */
  quitRequested: "quit-requested",
  /** A panel started or stopped showing the program's icon: TrayPresence. */
  trayPresence: "tray-presence",
  /** The user asked for the pending prompts, to the runner window; no payload. */
  runnerShowPending: "runner-show-pending",
  /** Closing the runner window would drop the launches its forms hold, to that window; no payload. */
  runnerCloseRequested: "runner-close-requested",
} as const;

export interface ExecutionStarted {
  scriptId: string;
  scriptName: string;
  /** The run's id, which is also its log's. */
  executionId: string;
  /** What started it: "manual" for the main window's own pages. */
  source: LaunchSource;
}

export interface ExecutionDone {
  scriptId: string;
  /** "success" or "error". */
  status: string;
  /** The run's whole standard-error text after a failure; empty after a success. */
  message: string;
  /** The changes in the watched folders as compact JSON text; null when none changed. */
  fileChanges: string | null;
}

export interface QuitRequest {
  /** How many scripts are running (they end with the program). */
  running: number;
}

export interface TrayPresence {
  shown: boolean;
}

export interface ExecutionOutput {
  scriptId: string;
  /**
   * One line with its line feed, or, for a line left open a while (a progress
   * bar rewriting it with carriage returns), what it holds so far without one;
   * the next text of the stream then carries only what follows.
   */
  data: string;
  /**
   * Only on a line the program adds once the run has ended (where the files
   * its processes saved were kept): the run it belongs to, which by then may
   * no longer be the script's newest. Its console line goes with that run.
   */
  executionId?: string;
}

/** One file or folder that a run added, changed or deleted in a watched folder. */
export interface FileChange {
  kind: "added" | "modified" | "deleted";
  name: string;
  path: string;
  is_dir: boolean;
  size: number | null;
  old_size: number | null;
}

/** The changes of one watched folder, as the fileChanges text of ExecutionDone lists them. */
export interface FolderChanges {
  folder: string;
  changes: FileChange[];
  /** Entries of the folder not listed in `changes` (a folder of kept files lists its first ones); absent when none. */
  unlisted?: number;
}

/** A batch's progress as the batch runner reports it. */
export interface BatchProgress {
  batchId: string;
  status: string;
  scriptName?: string | null;
  scriptId?: string | null;
  current?: number;
  total?: number;
  mode?: string;
  scriptIds?: string[] | null;
}

export interface BatchOutput {
  batchId: string;
  data: string;
}

export interface CodegenResult {
  /** The recorded Python code; empty when there is none. */
  code: string;
  /** Null after a recording; "NO_CODE_GENERATED" when nothing was recorded; else why it failed. */
  error: string | null;
  /** The browser channel that recorded: "chrome" or "msedge". */
  channel: string;
}
