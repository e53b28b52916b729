import { useCallback, useEffect, useRef } from "react";
import { listInputFields, saveInputFields } from "../api";
import type { InputField } from "../api/types";
import { labelProblems, toFieldRequests, type PresetValues } from "./fieldEditorModel";

/** Typing waits this long after the last change before the definitions are saved. */
export const SAVE_DELAY_MS = 800;

interface Current {
  scriptId: string;
  fields: InputField[];
  values: PresetValues;
  onSaveError?: ((error: string | null) => void) | undefined;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/**
 * Keeps a script's field definitions saved. Changes are saved together after
 * a pause; a save that must happen now (a new field) replaces the waiting
 * one, which would otherwise send the older list after it. Leaving the script
 * (another one shown, or the editor closed) sends a waiting save at once.
 * A failure is reported and the edits stay; the next save sends them again.
 * Nothing is sent while a label is blank or names another field's input.
 */
export function useDefinitionsSave(current: Current) {
  // Read when a save is sent. Updated after each render, so the cleanup of
  // the last script still sees that script's fields.
  const latest = useRef(current);
  useEffect(() => {
    latest.current = current;
  });
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const failed = useRef(false);

  const report = useCallback((error: unknown) => {
    if (error === null) {
      if (!failed.current) return;
      failed.current = false;
      latest.current.onSaveError?.(null);
      return;
    }
    failed.current = true;
    latest.current.onSaveError?.(errorText(error));
  }, []);

  const send = useCallback(
    async (scriptId: string, fields: InputField[], values: PresetValues): Promise<boolean> => {
      // A blank or repeated label is never sent: the core would merge the
      // fields of one name. The editor shows why; the save waits for the fix,
      // which is a change of its own.
      if (labelProblems(fields).size > 0) return false;
      try {
        await saveInputFields(scriptId, toFieldRequests(fields, values, scriptId));
        report(null);
        return true;
      } catch (error) {
        report(error);
        return false;
      }
    },
    [report],
  );

  const cancel = useCallback(() => {
    if (timer.current === null) return;
    clearTimeout(timer.current);
    timer.current = null;
  }, []);

  const flush = useCallback(() => {
    if (timer.current === null) return;
    cancel();
    const { scriptId, fields, values } = latest.current;
    void send(scriptId, fields, values);
  }, [cancel, send]);

  /** The editor's new list, saved after the pause. */
  const saveLater = useCallback(
    (fields: InputField[]) => {
      latest.current = { ...latest.current, fields };
      cancel();
      timer.current = setTimeout(flush, SAVE_DELAY_MS);
    },
    [cancel, flush],
  );

  /**
   * Saves this list now, in place of any waiting save, and answers the fields
   * as stored (with their ids), or null when the list could not be sent or the
   * save or the listing failed.
   */
  const saveNow = useCallback(
    async (fields: InputField[]): Promise<InputField[] | null> => {
      // Refused as a whole; what waits is left to be sent later.
      if (labelProblems(fields).size > 0) return null;
      cancel();
      const { scriptId, values } = latest.current;
      if (!(await send(scriptId, fields, values))) return null;
      try {
        return await listInputFields(scriptId);
      } catch (error) {
        // Saved all the same, so nothing for the header to report.
        console.error("Failed to list input fields:", error);
        return null;
      }
    },
    [cancel, send],
  );

  const { scriptId } = current;
  useEffect(() => {
    // Another script, or the editor is gone: what waits belongs to the last one.
    return flush;
  }, [scriptId, flush]);

  return { saveLater, saveNow };
}
