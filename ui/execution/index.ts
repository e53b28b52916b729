export { ExecutionProvider, useExecution, useRuns } from "./ExecutionContext";
export type { ExecutionRuns, ExecutionState } from "./ExecutionContext";
export { batchConsoleKey, consoleText, jobConsoleKey, startedElsewhere, stderrText } from "./executionState";
export type { BatchItemRef, ConsoleSegment, ExecutionJob, JobStatus } from "./executionState";
