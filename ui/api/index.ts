// Every core command as a function. Each builds the argument object the core
// reads and hands the host's promise back unchanged: callers see the core's
// own error text.
export * from "./batches";
export * from "./editor";
export * from "./exchange";
export * from "./runs";
export * from "./scripts";
export * from "./settings";
export type * from "./types";
