import { useCallback, useEffect, useRef, useState } from "react";
import { savePresetValues, updateScript } from "../api";
import { typedKeysArrived } from "../platform";

/** What the page edits of the script itself. */
export interface ScriptDraft {
  name: string;
  description: string;
  code: string;
}

export const AUTO_SAVE_DELAY_MS = 1000;
export const PRESET_SAVE_DELAY_MS = 250;

/** Where a save that failed came from; each clears only with its own next success. */
export type SaveSource = "script" | "presets" | "fields";

export interface ScriptSaves {
  /** The text of the oldest failed save that has not succeeded since, or null. */
  saveError: string | null;
  /** The page's text changed: saved together once typing pauses. */
  scheduleSave(draft: ScriptDraft): void;
  /**
   * Saves the current text at once, dropping a pending save. Answers null
   * once it is stored, else why it is not: a run must not start with older
   * code than the editor shows.
   */
  saveNow(current: ScriptDraft): Promise<string | null>;
  /** The preset values changed: saved a moment later. */
  schedulePresets(values: Record<string, string>): void;
  /** Saves unsaved preset values at once (before a run). */
  flushPresets(): Promise<void>;
  /**
   * Before the user leaves the page: once the keys typed before it have
   * reached the page, sends at once the text and the preset values not
   * stored yet (a held emptying stays unsent, as on any leave). Answers null
   * once everything is stored, else why not, which the page shows while what
   * was typed stays.
   */
  saveBeforeLeaving(): Promise<string | null>;
  /** The user leaves without saving: what waits is dropped, not sent as the page goes. */
  discardUnsaved(): void;
  /** A save made elsewhere (the field definitions) failed, or succeeded with null. */
  reportSaveError(source: SaveSource, error: string | null): void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

const isBlank = (code: string) => code.trim() === "";

/** Blank as the core reads a name: Unicode white space only (U+0085 included). */
const isBlankName = (name: string) => /^[\s\u0085]*$/.test(name);

/**
 * The script page's saves. Text and preset values are saved after a pause;
 * nothing typed is dropped when the page is left or shows another script:
 * what is still waiting is sent at once. The page's own ways out ask first
 * (saveBeforeLeaving), so that a save that fails keeps the page and says why. An edit that empties code that had
 * text (a select-all and a paste that brought nothing) is held: the stored
 * code stays until the user's next edit or save, so nothing is lost when the
 * page is left and Undo can still bring it back. The core keeps no script
 * without a name: while the name is blank, the name last stored is sent with
 * the rest, so what else was typed is saved meanwhile.
 */
export function useScriptSaves(
  scriptId: string,
  groupName: string | null,
  loadedCode = "",
  loadedName = "",
): ScriptSaves {
  const [errors, setErrors] = useState<Partial<Record<SaveSource, string>>>({});
  // The text last edited, while it is not known to be stored.
  const draft = useRef<ScriptDraft | null>(null);
  // The code as last edited (as loaded at first), and whether the draft is an emptying held back.
  const lastCode = useRef(loadedCode);
  const held = useRef(false);
  const group = useRef(groupName);
  const storedName = useRef(loadedName);
  useEffect(() => {
    group.current = groupName;
  }, [groupName]);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const presetTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const unsavedPresets = useRef<Record<string, string> | null>(null);

  const reportSaveError = useCallback((source: SaveSource, error: string | null) => {
    setErrors((current) => {
      if ((current[source] ?? null) === error) return current;
      const next = { ...current };
      if (error === null) delete next[source];
      else next[source] = error;
      return next;
    });
  }, []);

  // Bound to one script: a save that finishes after the page moved on
  // reports to nobody.
  const sendScript = useCallback(
    async (id: string, text: ScriptDraft, report: boolean): Promise<string | null> => {
      const name = isBlankName(text.name) ? storedName.current : text.name;
      try {
        await updateScript({ id, ...text, name, group_name: group.current ?? null });
        storedName.current = name;
        if (draft.current === text) draft.current = null;
        if (report) reportSaveError("script", null);
        return null;
      } catch (error) {
        console.error("Auto-save failed:", error);
        if (report) reportSaveError("script", errorText(error));
        return errorText(error);
      }
    },
    [reportSaveError],
  );

  const sendPresets = useCallback(
    async (id: string, values: Record<string, string>, report: boolean) => {
      try {
        await savePresetValues(id, values);
        if (report) reportSaveError("presets", null);
      } catch (error) {
        console.error("Failed to save preset values:", error);
        if (report) {
          reportSaveError("presets", errorText(error));
          // Kept for the next flush, unless newer values wait already.
          unsavedPresets.current ??= values;
        }
        throw error;
      }
    },
    [reportSaveError],
  );

  // The id the timers and saves below belong to; the cleanup of the effect
  // sends what is still waiting for the script being left.
  const idRef = useRef(scriptId);
  useEffect(() => {
    idRef.current = scriptId;
    return () => {
      if (saveTimer.current !== null) {
        clearTimeout(saveTimer.current);
        saveTimer.current = null;
      }
      // Waiting, or failed before: either way not stored yet. A held emptying stays unsent.
      if (draft.current && !held.current) void sendScript(scriptId, draft.current, false);
      held.current = false;
      if (presetTimer.current !== null) {
        clearTimeout(presetTimer.current);
        presetTimer.current = null;
      }
      const values = unsavedPresets.current;
      unsavedPresets.current = null;
      if (values) void sendPresets(scriptId, values, false).catch(() => undefined);
      draft.current = null;
    };
  }, [scriptId, sendScript, sendPresets]);

  const scheduleSave = useCallback(
    (text: ScriptDraft) => {
      const emptied = isBlank(text.code) && !isBlank(lastCode.current);
      lastCode.current = text.code;
      draft.current = text;
      if (saveTimer.current !== null) clearTimeout(saveTimer.current);
      saveTimer.current = null;
      held.current = emptied;
      if (emptied) return;
      const id = idRef.current;
      saveTimer.current = setTimeout(() => {
        saveTimer.current = null;
        if (draft.current) void sendScript(id, draft.current, true);
      }, AUTO_SAVE_DELAY_MS);
    },
    [sendScript],
  );

  const saveNow = useCallback(
    async (current: ScriptDraft) => {
      if (saveTimer.current !== null) {
        clearTimeout(saveTimer.current);
        saveTimer.current = null;
      }
      held.current = false;
      lastCode.current = current.code;
      draft.current = current;
      return sendScript(idRef.current, current, true);
    },
    [sendScript],
  );

  const schedulePresets = useCallback(
    (values: Record<string, string>) => {
      unsavedPresets.current = values;
      if (presetTimer.current !== null) clearTimeout(presetTimer.current);
      const id = idRef.current;
      presetTimer.current = setTimeout(() => {
        presetTimer.current = null;
        const unsaved = unsavedPresets.current;
        unsavedPresets.current = null;
        if (unsaved) void sendPresets(id, unsaved, true).catch(() => undefined);
      }, PRESET_SAVE_DELAY_MS);
    },
    [sendPresets],
  );

  const flushPresets = useCallback(async () => {
    if (presetTimer.current !== null) {
      clearTimeout(presetTimer.current);
      presetTimer.current = null;
    }
    const unsaved = unsavedPresets.current;
    unsavedPresets.current = null;
    if (!unsaved) return;
    try {
      await sendPresets(idRef.current, unsaved, true);
    } catch (error) {
      // The run goes on with the values the core has; the header says they were not saved.
      console.error("Failed to flush preset values:", error);
    }
  }, [sendPresets]);

  const saveBeforeLeaving = useCallback(async () => {
    // A click goes ahead of the keys typed just before it.
    await typedKeysArrived();
    if (saveTimer.current !== null) {
      clearTimeout(saveTimer.current);
      saveTimer.current = null;
    }
    const text = held.current ? null : draft.current;
    const failure = text ? await sendScript(idRef.current, text, true) : null;
    if (presetTimer.current !== null) {
      clearTimeout(presetTimer.current);
      presetTimer.current = null;
    }
    const values = unsavedPresets.current;
    unsavedPresets.current = null;
    if (!values) return failure;
    try {
      await sendPresets(idRef.current, values, true);
      return failure;
    } catch (error) {
      return failure ?? errorText(error);
    }
  }, [sendScript, sendPresets]);

  const discardUnsaved = useCallback(() => {
    for (const timer of [saveTimer, presetTimer]) {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    }
    draft.current = null;
    held.current = false;
    unsavedPresets.current = null;
  }, []);

  const order: SaveSource[] = ["script", "presets", "fields"];
  const first = order.find((source) => errors[source] !== undefined);
  return {
    saveError: first ? (errors[first] ?? null) : null,
    scheduleSave,
    saveNow,
    schedulePresets,
    flushPresets,
    saveBeforeLeaving,
    discardUnsaved,
    reportSaveError,
  };
}
