import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { InputField } from "../../api/types";
import { applyBlockFields, diffFields, FieldsImportDialog, parseFieldsBlock, type BlockField, type FieldsDiff } from "../../fields";

export const BLOCK_CHECK_DELAY_MS = 800;

interface OpenDialog {
  diff: FieldsDiff;
  errors: string[];
  error?: string;
}

export interface FieldsBlockInput {
  scriptId: string;
  code: string;
  fields: InputField[];
  onFieldsChange(fields: InputField[]): void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/**
 * The fields-definition block written into the code: a button while it
 * differs from the script's fields, and its dialog, which also opens by
 * itself once per distinct content of the block when typing pauses.
 */
export function useFieldsBlock({ scriptId, code, fields, onFieldsChange }: FieldsBlockInput) {
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const [applying, setApplying] = useState(false);
  const parsed = useMemo(() => parseFieldsBlock(code), [code]);
  const diff = useMemo(() => (parsed.found ? diffFields(fields, parsed.fields) : null), [parsed, fields]);
  const differs =
    diff !== null && (diff.added.length > 0 || diff.changed.length > 0 || parsed.errors.length > 0);

  const lastKey = useRef<string | null>(null);
  const latest = useRef({ parsed, diff, differs });
  useEffect(() => {
    latest.current = { parsed, diff, differs };
  });

  useEffect(() => {
    const timer = setTimeout(() => {
      const { parsed: block, diff: found, differs: different } = latest.current;
      if (!block.found || !found) {
        lastKey.current = null;
        return;
      }
      const key = JSON.stringify({ fields: block.fields, errors: block.errors });
      if (key === lastKey.current) return;
      lastKey.current = key;
      if (different) setDialog({ diff: found, errors: block.errors });
    }, BLOCK_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [code, fields]);

  const openDialog = useCallback(() => {
    const { parsed: block, diff: found } = latest.current;
    if (found) setDialog({ diff: found, errors: block.errors });
  }, []);

  const apply = useCallback(
    async (addedAccepted: BlockField[], changedAccepted: BlockField[]) => {
      if (addedAccepted.length === 0 && changedAccepted.length === 0) {
        setDialog(null);
        return;
      }
      setApplying(true);
      try {
        onFieldsChange(await applyBlockFields(scriptId, fields, addedAccepted, changedAccepted));
        setDialog(null);
      } catch (error) {
        console.error("Failed to apply imported fields:", error);
        // The dialog stays, saying why, so the choice is not lost.
        setDialog((open) => (open ? { ...open, error: errorText(error) } : open));
      } finally {
        setApplying(false);
      }
    },
    [fields, onFieldsChange, scriptId],
  );

  const element: ReactNode = dialog && (
    <FieldsImportDialog
      diff={dialog.diff}
      errors={dialog.errors}
      error={dialog.error}
      onApply={(added, changed) => {
        if (!applying) void apply(added, changed);
      }}
      onCancel={() => setDialog(null)}
    />
  );

  return { showButton: differs && dialog === null, openDialog, dialog: element };
}
