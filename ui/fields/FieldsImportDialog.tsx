import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../common/Modal";
import type { BlockField } from "./fieldsBlock";
import type { FieldsDiff } from "./fieldsDiff";

export interface FieldsImportDialogProps {
  diff: FieldsDiff;
  /** The block's problems, shown so the user can have them fixed. */
  errors: string[];
  /** The ticked added fields and the proposed versions of the ticked changed ones. */
  onApply: (addedAccepted: BlockField[], changedAccepted: BlockField[]) => void;
  onCancel: () => void;
  /** Why the last apply failed; the dialog stays open so it can be tried again. */
  error?: string;
}

const buttonBase = "rounded-md px-3 py-1.5 text-sm font-medium";

function Badges({ field }: { field: BlockField }) {
  const { t } = useTranslation();
  const badge = "rounded px-1.5 py-0.5 text-[10px] font-medium";
  return (
    <>
      <span className={`${badge} bg-surface-300 text-foreground`}>
        {field.timing === "preset" ? t("fieldsImport.presetBadge") : t("fieldsImport.runtimeBadge")}
      </span>
      {field.allow_empty && (
        <span className={`${badge} bg-surface-300 text-foreground`}>{t("fieldsImport.optionalBadge")}</span>
      )}
      {field.multiple && <span className={`${badge} bg-surface-300 text-foreground`}>multi</span>}
    </>
  );
}

function ProposalRow({
  field,
  checked,
  onToggle,
  children,
}: {
  field: BlockField;
  checked: boolean;
  onToggle: () => void;
  children?: ReactNode;
}) {
  return (
    <label className="flex cursor-pointer items-start gap-2 rounded-md border border-border bg-surface-100 px-3 py-2">
      <input type="checkbox" className="mt-1" checked={checked} onChange={onToggle} />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex flex-wrap items-center gap-2">
          <span className="truncate font-mono text-sm text-foreground">{field.name}</span>
          <span className="text-xs text-foreground-muted">{field.field_type}</span>
          <Badges field={field} />
        </div>
        {children}
      </div>
    </label>
  );
}

function useTicks(count: number, initial: boolean) {
  const [ticks, setTicks] = useState(() => Array.from({ length: count }, () => initial));
  const toggle = (index: number) => setTicks((current) => current.map((tick, i) => (i === index ? !tick : tick)));
  return [ticks, toggle] as const;
}

/** Lets the user pick which fields of a code block to take over. */
export function FieldsImportDialog({ diff, errors, onApply, onCancel, error }: FieldsImportDialogProps) {
  const { t } = useTranslation();
  // The content is fixed while the dialog is open, so positions identify rows.
  const [addedTicks, toggleAdded] = useTicks(diff.added.length, true);
  const [changedTicks, toggleChanged] = useTicks(diff.changed.length, false);
  const anyTicked = addedTicks.includes(true) || changedTicks.includes(true);
  const nothing = diff.added.length === 0 && diff.changed.length === 0 && errors.length === 0;

  const apply = () =>
    onApply(
      diff.added.filter((_, index) => addedTicks[index]),
      diff.changed.filter((_, index) => changedTicks[index]).map((entry) => entry.proposed),
    );

  return (
    <Modal width={560} onEscape={onCancel}>
      <div className="flex flex-col gap-1">
        <h2 className="text-base font-semibold text-foreground">{t("fieldsImport.detectedTitle")}</h2>
        <p className="text-xs text-foreground-muted">{t("fieldsImport.detectedHint")}</p>
      </div>
      <div className="flex max-h-[60vh] flex-col gap-4 overflow-y-auto">
        {diff.added.length > 0 && (
          <section className="flex flex-col gap-2">
            <h3 className="text-sm font-semibold text-foreground">
              {t("fieldsImport.addedHeading", { count: diff.added.length })}
            </h3>
            {diff.added.map((field, index) => (
              <ProposalRow key={index} field={field} checked={addedTicks[index] ?? false} onToggle={() => toggleAdded(index)}>
                {field.options && field.options.length > 0 && (
                  <span className="text-xs text-foreground-subtle">options: {field.options.join(" / ")}</span>
                )}
              </ProposalRow>
            ))}
          </section>
        )}
        {diff.changed.length > 0 && (
          <section className="flex flex-col gap-2">
            <h3 className="text-sm font-semibold text-foreground">
              {t("fieldsImport.changedHeading", { count: diff.changed.length })}
            </h3>
            <p className="text-xs text-warning">{t("fieldsImport.changedWarning")}</p>
            {diff.changed.map((entry, index) => (
              <ProposalRow
                key={index}
                field={entry.proposed}
                checked={changedTicks[index] ?? false}
                onToggle={() => toggleChanged(index)}
              >
                <ul className="list-disc pl-4 text-xs text-foreground-muted">
                  {entry.differences.map((text, line) => (
                    <li key={line}>{text}</li>
                  ))}
                </ul>
              </ProposalRow>
            ))}
          </section>
        )}
        {errors.length > 0 && (
          <section className="flex flex-col gap-2">
            <h3 className="text-sm font-semibold text-danger">{t("fieldsImport.errorsHeading")}</h3>
            <p className="text-xs text-foreground-muted">{t("fieldsImport.errorsHint")}</p>
            <ul className="list-disc pl-4 text-xs break-words text-danger">
              {errors.map((text, index) => (
                <li key={index}>{text}</li>
              ))}
            </ul>
          </section>
        )}
        {nothing && <p className="text-sm text-foreground-muted">{t("fieldsImport.noChanges")}</p>}
      </div>
      {error && (
        <p role="alert" className="text-sm break-words text-danger">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <button
          type="button"
          className={`${buttonBase} border border-border text-foreground hover:bg-surface-200`}
          onClick={onCancel}
        >
          {t("fieldsImport.cancelButton")}
        </button>
        <button
          type="button"
          className={`${buttonBase} bg-brand text-white hover:bg-brand-dark disabled:cursor-not-allowed disabled:opacity-50`}
          disabled={!anyTicked}
          onClick={apply}
        >
          {t("fieldsImport.applyButton")}
        </button>
      </div>
    </Modal>
  );
}
