import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { getSetting, listInputFields, type InputField } from "../api";
import { FieldValueForm, fieldErrorMessages, validateFieldValues, type FieldValues } from "../fields";
import { initialRuntimeValues, restoresLastInput, runtimeFields } from "./runInputs";
import { CancelExecuteButtons } from "./CancelExecuteButtons";
import { Modal, ModalSectionHeader } from "../common/Modal";

export interface RuntimeInputModalProps {
  scriptId: string;
  /**
   * The values, handed over once. A host that answers a text did not start
   * the run: the form shows the text and keeps the values for another try.
   */
  onSubmit(values: FieldValues): void | Promise<string | null>;
  onCancel(): void;
}

type Loaded = { state: "loading" } | { state: "ready"; fields: InputField[] } | { state: "failed"; error: string };

/** Asks for the values a script takes when it starts, then hands them over once. */
export function RuntimeInputModal({ scriptId, onSubmit, onCancel }: RuntimeInputModalProps) {
  const { t } = useTranslation();
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  const [values, setValues] = useState<FieldValues>({});
  const [submitted, setSubmitted] = useState(false);
  const [notStarted, setNotStarted] = useState<string | null>(null);

  useEffect(() => {
    let active = true;
    Promise.all([listInputFields(scriptId), getSetting("remember_last_input")])
      .then(([all, remember]) => {
        if (!active) return;
        const fields = runtimeFields(all);
        setValues(initialRuntimeValues(fields, restoresLastInput(remember)));
        setLoaded({ state: "ready", fields });
      })
      .catch((error: unknown) => {
        console.error("Failed to load fields:", error);
        if (active) setLoaded({ state: "failed", error: String(error) });
      });
    return () => {
      active = false;
    };
  }, [scriptId]);

  const fields = useMemo(() => (loaded.state === "ready" ? loaded.fields : []), [loaded]);
  const validation = useMemo(() => validateFieldValues(fields, values, "runtime"), [fields, values]);
  const canSubmit = loaded.state === "ready" && !submitted && fields.length > 0 && validation.allErrors.length === 0;

  const submit = async () => {
    if (!canSubmit) return;
    setSubmitted(true);
    setNotStarted(null);
    const failure = await onSubmit(values);
    if (typeof failure !== "string") return;
    setNotStarted(failure);
    setSubmitted(false);
  };

  return (
    <Modal onEscape={onCancel} layout="sections" width={480} maxHeight="80vh" labelledBy="runtime-input-title">
      <ModalSectionHeader id="runtime-input-title" title={t("runtime.modalTitle")} onClose={onCancel} />
      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
        {loaded.state === "loading" && <p className="text-sm text-foreground-muted">{t("common.loading")}</p>}
        {loaded.state === "failed" && (
          <p role="alert" className="text-sm break-words text-danger">
            {t("runtime.loadFieldsFailed", { error: loaded.error })}
          </p>
        )}
        {loaded.state === "ready" && (
          <FieldValueForm
            fields={fields}
            values={values}
            onChange={(name, value) => setValues((current) => ({ ...current, [name]: value }))}
            errors={fieldErrorMessages(validation.fieldErrors)}
            autoFocus
            onSubmit={() => void submit()}
          />
        )}
        {notStarted !== null && (
          <p role="alert" className="mt-3 text-sm break-words text-danger">
            {notStarted}
          </p>
        )}
      </div>
      <CancelExecuteButtons
        onCancel={onCancel}
        onExecute={() => void submit()}
        canExecute={canSubmit}
        className="flex justify-end gap-2 border-t border-border px-5 py-3"
      />
    </Modal>
  );
}
