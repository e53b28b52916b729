// Every core command as a function, and the names and payloads of the events
// the core sends. Each function builds the argument object the core reads and
// hands the host's promise back unchanged: callers see the core's own error
// text.
export * from "./batches";
export * from "./editor";
export * from "./events";
export * from "./exchange";
export * from "./runs";
export * from "./scripts";
export * from "./settings";
export * from "./updates";
export type * from "./types";
