// What goes with a script when it is deleted: its schedules, and the pending
// prompts of the script or of those schedules.
import { listPendingPrompts, listSchedules, type PendingPrompt, type Schedule } from "../api";

export interface ScriptDependents {
  schedules: number;
  prompts: number;
}

export function countDependents(
  scriptId: string,
  schedules: readonly Pick<Schedule, "id" | "script_id">[],
  prompts: readonly Pick<PendingPrompt, "id" | "script_id" | "schedule_id">[],
): ScriptDependents {
  const own = new Set(schedules.filter((schedule) => schedule.script_id === scriptId).map((schedule) => schedule.id));
  const going = prompts.filter((prompt) => prompt.script_id === scriptId || own.has(prompt.schedule_id));
  return { schedules: own.size, prompts: going.length };
}

/** Read from the core; null when either list cannot be read. */
export async function readDependents(scriptId: string): Promise<ScriptDependents | null> {
  try {
    const [schedules, prompts] = await Promise.all([listSchedules(), listPendingPrompts()]);
    return countDependents(scriptId, schedules, prompts);
  } catch {
    return null;
  }
}
