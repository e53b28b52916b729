export { ExecutionProvider, useExecution } from "./ExecutionContext";
export type { ExecutionState } from "./ExecutionContext";
export { batchConsoleKey, consoleText, jobConsoleKey, stderrText } from "./executionState";
export type { BatchItemRef, ConsoleSegment, ExecutionJob, JobStatus } from "./executionState";
