import { invoke } from "../platform";
import type { ExecutionLog, InputValues, LaunchEntry, LaunchSource, PendingPrompt } from "./types";

/**
 * Starts a run. The core reads pendingPromptId and source as "not given" when
 * they are null, so they are always sent.
 */
export const executeScript = (
  scriptId: string,
  inputs: InputValues,
  pendingPromptId?: string | null,
  source?: LaunchSource | null,
) =>
  invoke<string>("execute_script", {
    scriptId,
    inputs,
    pendingPromptId: pendingPromptId ?? null,
    source: source ?? null,
  });

/** The ids of the scripts running now. */
export const getRunningScripts = () => invoke<string[]>("get_running_scripts");

export const cancelExecution = (scriptId: string) =>
  invoke<void>("cancel_execution", { scriptId });

export const getExecutionLogs = (scriptId: string) =>
  invoke<ExecutionLog[]>("get_execution_logs", { scriptId });

/** Writes a .dovexrun file that starts the script when opened. */
export const createDovexrun = (scriptId: string, savePath: string) =>
  invoke<void>("create_dovexrun", { scriptId, savePath });

export const getLaunchEntry = () => invoke<LaunchEntry | null>("get_launch_entry");

export const completeLaunchEntry = (pendingPromptId: string) =>
  invoke<void>("complete_launch_entry", { pendingPromptId });

export const requeueLaunchEntry = (pendingPromptId: string) =>
  invoke<void>("requeue_launch_entry", { pendingPromptId });

/**
 * How many launches (of launch files) the runner window's forms hold: while
 * any does, closing the window is asked of its page first (runnerCloseRequested).
 */
export const setHeldLaunches = (count: number) => invoke<void>("set_held_launches", { count });

export const listPendingPrompts = () => invoke<PendingPrompt[]>("list_pending_prompts");

export const countPendingPrompts = () => invoke<number>("count_pending_prompts");

/** Opens the runner window (or brings it up) on its pending prompts. */
export const showPendingPrompts = () => invoke<void>("show_pending_prompts");

/** Whether the pending prompts were asked for since the runner page last looked; the request is taken. */
export const takePendingTabRequest = () => invoke<boolean>("take_pending_tab_request");

/** Whether a panel shows the program's icon (with the pending prompts' badge). */
export const getTrayShown = () => invoke<boolean>("get_tray_shown");

export const openPendingPrompt = (id: string) => invoke<void>("open_pending_prompt", { id });

export const cancelPendingPrompt = (id: string) => invoke<void>("cancel_pending_prompt", { id });
