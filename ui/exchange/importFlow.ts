import {
  checkImport,
  importBundle,
  importScript,
  listScriptSummaries,
  type BundlePreviewEntry,
  type ImportMode,
  type Script,
  type ScriptSummary,
} from "../api";

// The import of an export file, from the chosen path to the changed library,
// as states and the steps between them. Each step calls the core and answers
// the next state and what the library must take in; the dialogs only show a
// state and call a step. The password travels in the state, so it is asked
// for once per file.

export type ImportState =
  | { step: "idle" }
  | { step: "password"; path: string; wrongPassword: boolean; decrypting: boolean }
  | { step: "choice"; path: string; existingName: string; importName: string; password?: string }
  | {
      step: "bundle";
      path: string;
      password?: string;
      category: string | null;
      entries: BundlePreviewEntry[];
    }
  | { step: "failed"; message: string };

/** What the library takes in after a step. */
export type ImportEffect =
  | { kind: "added"; script: Script }
  | { kind: "replaced"; script: Script }
  | { kind: "reloaded"; scripts: ScriptSummary[]; category: string | null };

export interface ImportStepResult {
  state: ImportState;
  effect?: ImportEffect;
}

export const idle: ImportState = { step: "idle" };

const failed = (error: unknown): ImportStepResult => ({
  state: { step: "failed", message: typeof error === "string" ? error : error instanceof Error ? error.message : String(error) },
});

/** The wrong-password error of the core, whatever follows it. */
export const isWrongPassword = (error: unknown) => String(error).includes("Decryption failed");

// The preview decides the next dialog, or imports a new script at once. A
// preview whose prompt was cancelled while the core decrypted goes no further.
async function preview(path: string, password?: string, cancelled?: AbortSignal): Promise<ImportStepResult> {
  const answer = await checkImport(path, password);
  if (cancelled?.aborted) return { state: idle };
  if (answer.encrypted) return { state: { step: "password", path, wrongPassword: false, decrypting: false } };
  if (answer.kind === "bundle") {
    return { state: { step: "bundle", path, password, category: answer.category, entries: answer.entries } };
  }
  if (answer.exists && typeof answer.existingName === "string" && answer.existingName !== "") {
    return {
      state: { step: "choice", path, existingName: answer.existingName, importName: answer.importName, password },
    };
  }
  const script = await importScript(path, "new", password);
  return { state: idle, effect: { kind: "added", script } };
}

/** A file chosen in the open dialog; null when the dialog was cancelled. */
export async function fileChosen(path: string | null): Promise<ImportStepResult> {
  if (path === null) return { state: idle };
  return preview(path).catch(failed);
}

/**
 * A password tried in the prompt. A wrong one keeps the prompt for another
 * try; the right one goes on as the preview says; any other error ends it.
 * Once `cancelled` is aborted nothing more is imported.
 */
export async function passwordSubmitted(
  path: string,
  password: string,
  cancelled?: AbortSignal,
): Promise<ImportStepResult> {
  try {
    return await preview(path, password, cancelled);
  } catch (error) {
    if (isWrongPassword(error)) {
      return { state: { step: "password", path, wrongPassword: true, decrypting: false } };
    }
    return failed(error);
  }
}

/** Update replaces the library's script of that origin; new adds a copy. */
export async function choiceMade(
  state: Extract<ImportState, { step: "choice" }>,
  mode: ImportMode,
): Promise<ImportStepResult> {
  try {
    const script = await importScript(state.path, mode, state.password);
    return { state: idle, effect: { kind: mode === "update" ? "replaced" : "added", script } };
  } catch (error) {
    return failed(error);
  }
}

/** The category as the bundle dialog sends it: trimmed, or null when nothing is left. */
export const overrideCategory = (text: string) => (text.trim() === "" ? null : text.trim());

export async function bundleConfirmed(
  state: Extract<ImportState, { step: "bundle" }>,
  originIds: string[],
  category: string | null,
): Promise<ImportStepResult> {
  try {
    await importBundle(state.path, originIds, category, state.password);
    const scripts = await listScriptSummaries();
    return { state: idle, effect: { kind: "reloaded", scripts, category } };
  } catch (error) {
    return failed(error);
  }
}
