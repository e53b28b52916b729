export { ExecutionProvider, useExecution } from "./ExecutionContext";
export type { ExecutionState } from "./ExecutionContext";
