// The events the core sends to the pages, and what each carries. Pages receive
// them with useHostEvent from ui/platform under these names.

export const coreEvents = {
  /** A run has ended: ExecutionDone. */
  executionDone: "execution-done",
  /** A line a run printed: ExecutionOutput. */
  executionStdout: "execution-stdout",
  executionStderr: "execution-stderr",
  /** The pending prompts changed; no payload. */
  pendingPromptsUpdated: "pending-prompts-updated",
  /** A launch file started a script; the payload is not read. */
  dovexrunExecute: "dovexrun-execute",
} as const;

export interface ExecutionDone {
  scriptId: string;
  /** "success" or "error". */
  status: string;
  /** The run's whole standard-error text after a failure; empty after a success. */
  message: string;
  /** The changes in the watched folders as compact JSON text; null when none changed. */
  fileChanges: string | null;
}

export interface ExecutionOutput {
  scriptId: string;
  /** One line with its line feed. */
  data: string;
}
