import { useCallback, useEffect, useRef, useState } from "react";
import {
  checkPathExists,
  completeLaunchEntry,
  coreEvents,
  executeScript,
  getLaunchEntry,
  getScript,
  getSetting,
  listInputFields,
  listPendingPrompts,
  requeueLaunchEntry,
  type ExecutionDone,
  type ExecutionOutput,
  type ExecutionStarted,
  type LaunchEntry,
  type LaunchSource,
  type PendingPrompt,
} from "../api";
import { createFrameBatch } from "../execution/frameBatch";
import { initialRuntimeValues, restoresLastInput, runtimeFields } from "../execution/runInputs";
import { catalogue } from "../i18n";
import { currentWindow, useHostEvent } from "../platform";
import {
  addOutput,
  failingPresetLabels,
  finishNewestRun,
  launchSourceOf,
  nameNewestRun,
  updateJob,
  type RunnerForm,
  type RunnerJob,
} from "./runnerJobs";
import { useHeldLaunches } from "./useHeldLaunches";

const ignore = () => undefined;

interface StartRequest {
  scriptId: string;
  scriptName: string;
  inputs: Record<string, string | string[]>;
  jobId?: string;
  pendingPromptId?: string | null;
  source: LaunchSource;
}

/**
 * The runner window's state: the rows of the runs it took from the launch
 * queue, their output, and the entries that wait for runtime values, first in
 * first out (the first one's form is shown; the others wait without a row).
 */
export function useRunner(closeAfterSubmit: { current: boolean }) {
  const [jobs, setJobs] = useState<RunnerJob[]>([]);
  const [forms, setForms] = useState<RunnerForm[]>([]);
  const [pending, setPending] = useState<PendingPrompt[]>([]);
  const counter = useRef(0);
  const newJobId = () => `rj-${Date.now()}-${++counter.current}`;

  const addJob = (job: RunnerJob) => setJobs((current) => [...current, job]);

  const startRun = useCallback(async (request: StartRequest) => {
    const jobId = request.jobId ?? `rj-${Date.now()}-${++counter.current}`;
    const promptId = request.pendingPromptId ?? undefined;
    setJobs((current) =>
      current.some((job) => job.jobId === jobId)
        ? current.map((job) =>
            job.jobId === jobId ? { ...job, status: "running", pendingPromptId: promptId ?? job.pendingPromptId } : job,
          )
        : [...current, { jobId, scriptId: request.scriptId, scriptName: request.scriptName, status: "running", pendingPromptId: promptId }],
    );
    try {
      await executeScript(request.scriptId, request.inputs, request.pendingPromptId ?? null, request.source);
    } catch (error) {
      setJobs((current) => updateJob(current, jobId, { status: "error", error: String(error) }));
      // Nothing ran: the scheduled request goes back to waiting.
      if (promptId) await requeueLaunchEntry(promptId).catch(ignore);
    }
  }, []);

  const takeEntry = useCallback(
    async (entry: LaunchEntry) => {
      const source = launchSourceOf(entry.source);
      let script, fields;
      try {
        [script, fields] = await Promise.all([getScript(entry.script_id), listInputFields(entry.script_id)]);
      } catch {
        addJob({
          jobId: newJobId(),
          scriptId: entry.script_id,
          scriptName: entry.script_id.slice(0, 8),
          status: "error",
          error: catalogue.t("runner.scriptNotFound"),
        });
        return;
      }
      const failing = await failingPresetLabels(fields, checkPathExists);
      if (failing.length > 0) {
        addJob({
          jobId: newJobId(),
          scriptId: entry.script_id,
          scriptName: script.name,
          status: "error",
          error: catalogue.t("runner.invalidPresetValues", { fields: failing.join(", ") }),
        });
        if (entry.pending_prompt_id) await requeueLaunchEntry(entry.pending_prompt_id).catch(ignore);
        return;
      }
      const asked = runtimeFields(fields);
      if (asked.length === 0) {
        await startRun({ scriptId: script.id, scriptName: script.name, inputs: {}, pendingPromptId: entry.pending_prompt_id, source });
        return;
      }
      const remember = await getSetting("remember_last_input").catch(() => null);
      const window = currentWindow();
      if (!(await window.isFocused().catch(() => true))) await window.setFocus().catch(ignore);
      const jobId = newJobId();
      addJob({
        jobId,
        scriptId: script.id,
        scriptName: script.name,
        status: "input_required",
        pendingPromptId: entry.pending_prompt_id ?? undefined,
      });
      setForms((current) => [
        ...current,
        {
          jobId,
          scriptId: script.id,
          scriptName: script.name,
          pendingPromptId: entry.pending_prompt_id,
          source,
          fields: asked,
          values: initialRuntimeValues(asked, restoresLastInput(remember)),
        },
      ]);
    },
    [startRun],
  );

  // Entries taken from the queue that have not yet become a row or a form;
  // closing the window now would lose them.
  const taking = useRef(0);
  const waitingForms = useRef(forms);
  useEffect(() => {
    waitingForms.current = forms;
  });
  const closeWanted = useRef(false);
  /** With close-after-submit: the window goes once nothing taken from the queue waits in it. */
  const closeWhenIdle = useCallback(() => {
    if (!closeWanted.current || taking.current > 0 || waitingForms.current.length > 0) return;
    closeWanted.current = false;
    void currentWindow().close().catch(ignore);
  }, []);

  const drain = useCallback(async () => {
    for (;;) {
      let entry: LaunchEntry | null;
      taking.current += 1;
      try {
        entry = await getLaunchEntry();
        if (entry) await takeEntry(entry);
      } catch {
        return;
      } finally {
        taking.current -= 1;
      }
      if (!entry) {
        closeWhenIdle();
        return;
      }
    }
  }, [takeEntry, closeWhenIdle]);

  const loadPending = useCallback(() => {
    listPendingPrompts().then(setPending, ignore);
  }, []);

  useEffect(() => {
    void drain();
    loadPending();
  }, [drain, loadPending]);

  useHostEvent(coreEvents.runnerLaunch, () => void drain());
  useHostEvent(coreEvents.pendingPromptsUpdated, loadPending);
  // Lines are applied once per frame; a run's end first applies those before it.
  const [output] = useState(() => createFrameBatch<ExecutionOutput>((pieces) => setJobs((current) => addOutput(current, pieces))));
  useEffect(() => () => output.flush(), [output]);
  useHostEvent<ExecutionStarted>(coreEvents.executionStarted, (started) => setJobs((current) => nameNewestRun(current, started)));
  useHostEvent<ExecutionDone>(coreEvents.executionDone, ({ scriptId, status }) => {
    output.flush();
    setJobs((current) => finishNewestRun(current, scriptId, status));
  });
  const appendOutput = (piece: ExecutionOutput) => output.add(piece);
  useHostEvent<ExecutionOutput>(coreEvents.executionStdout, appendOutput);
  useHostEvent<ExecutionOutput>(coreEvents.executionStderr, appendOutput);

  const form = forms[0] ?? null;
  // Forms already executed or cancelled: a second press before the redraw does nothing.
  const handled = useRef(new Set<string>());

  const setFormValue = (name: string, value: string | string[]) =>
    setForms(([first, ...rest]) => (first ? [{ ...first, values: { ...first.values, [name]: value } }, ...rest] : rest));

  const submitForm = async () => {
    if (!form || handled.current.has(form.jobId)) return;
    handled.current.add(form.jobId);
    setForms((current) => current.filter((waiting) => waiting.jobId !== form.jobId));
    waitingForms.current = waitingForms.current.filter((waiting) => waiting.jobId !== form.jobId);
    await startRun({
      scriptId: form.scriptId,
      scriptName: form.scriptName,
      inputs: form.values,
      jobId: form.jobId,
      pendingPromptId: form.pendingPromptId,
      source: form.source,
    });
    // Forms still waiting were taken from the queue already: closing would lose them.
    if (closeAfterSubmit.current) {
      closeWanted.current = true;
      closeWhenIdle();
    }
  };

  // Forms let go without a run, with their rows.
  const dropForms = (jobIds: readonly string[]) => {
    const dropped = (jobId: string) => jobIds.includes(jobId);
    for (const jobId of jobIds) handled.current.add(jobId);
    setForms((current) => current.filter((waiting) => !dropped(waiting.jobId)));
    waitingForms.current = waitingForms.current.filter((waiting) => !dropped(waiting.jobId));
    setJobs((current) => current.filter((job) => !dropped(job.jobId)));
  };

  const cancelForm = () => {
    if (!form || handled.current.has(form.jobId)) return;
    dropForms([form.jobId]);
    if (form.pendingPromptId) void completeLaunchEntry(form.pendingPromptId).catch(ignore);
    // An earlier Execute asked for the window to close once no form is left.
    closeWhenIdle();
  };

  const heldLaunches = useHeldLaunches(forms, dropForms);

  return { jobs, form, pending, setFormValue, submitForm, cancelForm, heldLaunches };
}
