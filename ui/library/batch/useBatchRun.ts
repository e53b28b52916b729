import { useState } from "react";
import { useTranslation } from "react-i18next";
import { executeBatch, listInputFields, type BatchWithItems } from "../../api";
import { useRuns } from "../../execution";
import type { BatchValues } from "./batchRuntime";

/** Whether the page knows the batch to be running: by its progress or by its tab. */
export function useBatchRunning() {
  const { batchProgress, jobs } = useRuns();
  return (batchId: string) =>
    batchProgress[batchId]?.status === "running" ||
    jobs.some((job) => job.isBatch === true && job.scriptId === batchId && job.status === "running");
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

async function needsRuntimeInputs(batch: BatchWithItems): Promise<boolean> {
  for (const item of batch.items) {
    const fields = await listInputFields(item.script_id);
    if (fields.some((field) => field.timing === "runtime")) return true;
  }
  return false;
}

/** Why the last batch the user ran did not start, in the chosen language. */
export interface BatchRunFailure {
  batchId: string;
  text: string;
}

/**
 * Starting a batch: first the runtime-input form when one of its scripts asks
 * for values, then the run. `onStarted` follows a run the core accepted; a
 * batch that could not start says why in `failure` until the next run.
 */
export function useBatchRun(onStarted: () => void) {
  const { t } = useTranslation();
  const { markBatchRunning, markBatchStopped } = useRuns();
  const isRunning = useBatchRunning();
  const [asking, setAsking] = useState<BatchWithItems | null>(null);
  const [failure, setFailure] = useState<BatchRunFailure | null>(null);

  const fail = ({ batch }: BatchWithItems, error: unknown) => {
    console.error("Batch execution failed:", error);
    setFailure({ batchId: batch.id, text: t("batch.runFailed", { name: batch.name, error: errorText(error) }) });
  };

  const start = (target: BatchWithItems, runtimeInputs?: BatchValues) => {
    const { batch, items } = target;
    markBatchRunning(batch.id, batch.name, batch.mode, items);
    executeBatch(batch.id, runtimeInputs)
      .then(onStarted)
      .catch((error: unknown) => {
        fail(target, error);
        markBatchStopped(batch.id);
      });
  };

  const run = (target: BatchWithItems) => {
    if (isRunning(target.batch.id)) return;
    setFailure(null);
    needsRuntimeInputs(target)
      .then((ask) => (ask ? setAsking(target) : start(target)))
      .catch((error: unknown) => fail(target, error));
  };

  const submitRuntime = (values: BatchValues) => {
    const target = asking;
    setAsking(null);
    if (target) start(target, values);
  };

  return {
    run,
    asking,
    submitRuntime,
    cancelRuntime: () => setAsking(null),
    isRunning,
    failure,
    dismissFailure: () => setFailure(null),
  };
}
