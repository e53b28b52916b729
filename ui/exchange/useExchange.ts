import i18next from "i18next";
import { useCallback, useRef, useState } from "react";
import {
  exportCategory,
  exportCategoryEncrypted,
  exportScript,
  exportScriptEncrypted,
  type ScriptSummary,
} from "../api";
import { openDialog, saveDialog } from "../platform";
import type { ExportChoice } from "./ExportDialog";
import { safeFileName } from "./exportRules";
import {
  bundleConfirmed,
  choiceMade,
  fileChosen,
  idle,
  passwordSubmitted,
  type ImportEffect,
  type ImportState,
  type ImportStepResult,
} from "./importFlow";

export const scriptFilter = { name: "Dovex Script", extensions: ["dovex"] };
export const bundleFilter = { name: "Dovex Script Bundle", extensions: ["dovex"] };

/** What is being exported: one script, or every script of a category. */
export type ExportTarget = { scriptId: string } | { category: string };

/** A failed export or import, as its dialog names it, with the core's text. */
export interface ExchangeFailure {
  action: "export" | "import";
  message: string;
}

const text = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The save dialog, then the plain or encrypted command; the file written, or null when cancelled.
async function exportToFile(target: { script: ScriptSummary } | { category: string }, choice: ExportChoice): Promise<string | null> {
  const isScript = "script" in target;
  const path = await saveDialog(
    isScript
      ? { title: i18next.t("fileDialog.export"), defaultPath: `${safeFileName(target.script.name)}.dovex`, filters: [scriptFilter] }
      : { title: i18next.t("fileDialog.export"), defaultPath: `${safeFileName(target.category)}_pack.dovex`, filters: [bundleFilter] },
  );
  if (path === null) return null;
  const { includeDefaults, encrypt, password } = choice;
  if (isScript) {
    const { id } = target.script;
    await (encrypt ? exportScriptEncrypted(id, path, includeDefaults, password) : exportScript(id, path, includeDefaults));
  } else {
    const { category } = target;
    await (encrypt
      ? exportCategoryEncrypted(category, path, includeDefaults, password)
      : exportCategory(category, path, includeDefaults));
  }
  return path;
}

/**
 * The library page's export and import: which dialog is open, the steps of the
 * import flow, and the failure dialog that reports what went wrong in either.
 * `apply` takes what an import changed into the page's list; `exported` hears
 * of each file an export wrote.
 */
export function useExchange(
  scripts: ScriptSummary[],
  apply: (effect: ImportEffect) => void,
  exported: (path: string) => void = () => undefined,
) {
  const [exportTarget, setExportTarget] = useState<ExportTarget | null>(null);
  const [importState, setImportState] = useState<ImportState>(idle);
  const [failure, setFailure] = useState<ExchangeFailure | null>(null);
  // The decryption the password prompt waits for; cancelling the prompt aborts it.
  const decryption = useRef<AbortController | null>(null);

  const settle = useCallback(
    (result: ImportStepResult, cancelled?: AbortSignal) => {
      // What the core has already imported is in the library, cancelled or not.
      if (result.effect) apply(result.effect);
      // A cancelled prompt's answer opens nothing: the user has moved on.
      if (cancelled?.aborted) return;
      if (result.state.step === "failed") {
        setFailure({ action: "import", message: result.state.message });
        setImportState(idle);
      } else setImportState(result.state);
    },
    [apply],
  );

  const written = (path: string | null) => {
    if (path !== null) exported(path);
  };

  const exportChosen = (choice: ExportChoice) => {
    const target = exportTarget;
    setExportTarget(null);
    if (target === null) return;
    if ("scriptId" in target) {
      const script = scripts.find((candidate) => candidate.id === target.scriptId);
      if (!script) return;
      // A failure is shown: a user who sees nothing believes the file was written.
      exportToFile({ script }, choice).then(written, (error) => {
        console.error("Export failed:", error);
        setFailure({ action: "export", message: text(error) });
      });
    } else {
      exportToFile({ category: target.category }, choice).then(written, (error) => {
        console.error("Category export failed:", error);
        setFailure({ action: "export", message: text(error) });
      });
    }
  };

  /** Follows an import step; one that fails in any way ends in the failure dialog. */
  const follow = (step: Promise<ImportStepResult>, cancelled?: AbortSignal) => {
    void step.then(
      (result) => settle(result, cancelled),
      (error: unknown) => settle({ state: { step: "failed", message: text(error) } }, cancelled),
    );
  };

  const startImport = () => follow(openDialog({ title: i18next.t("fileDialog.import"), multiple: false, filters: [scriptFilter] }).then(fileChosen));

  const submitPassword = (password: string) => {
    if (importState.step !== "password") return;
    const { path } = importState;
    setImportState({ ...importState, decrypting: true });
    const controller = new AbortController();
    decryption.current = controller;
    follow(passwordSubmitted(path, password, controller.signal), controller.signal);
  };

  return {
    exportTarget,
    exportScript: (scriptId: string) => setExportTarget({ scriptId }),
    exportCategory: (category: string) => setExportTarget({ category }),
    cancelExport: () => setExportTarget(null),
    exportChosen,
    importState,
    startImport,
    submitPassword,
    passwordTyped: () =>
      setImportState((state) => (state.step === "password" && state.wrongPassword ? { ...state, wrongPassword: false } : state)),
    choose: (mode: "update" | "new") => {
      if (importState.step !== "choice") return;
      setImportState(idle);
      follow(choiceMade(importState, mode));
    },
    confirmBundle: (originIds: string[], category: string | null) => {
      if (importState.step !== "bundle") return;
      setImportState(idle);
      follow(bundleConfirmed(importState, originIds, category));
    },
    cancelImport: () => {
      decryption.current?.abort();
      decryption.current = null;
      setImportState(idle);
    },
    failure,
    closeFailure: () => setFailure(null),
  };
}

export type Exchange = ReturnType<typeof useExchange>;
