import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { getSetting, listInputFields, type BatchWithItems } from "../../api";
import { CancelExecuteButtons } from "../../execution/CancelExecuteButtons";
import { restoresLastInput } from "../../execution/runInputs";
import { FieldValueForm } from "../../fields";
import { Modal, ModalHeader } from "../../common/Modal";
import { batchFieldMessages, batchInitialValues, runtimeGroups, type BatchValues, type RuntimeGroup } from "./batchRuntime";

export interface BatchRuntimeInputsProps {
  batch: BatchWithItems;
  onSubmit: (values: BatchValues) => void;
  onCancel: () => void;
}

type Loaded = { state: "loading" } | { state: "ready"; groups: RuntimeGroup[] } | { state: "failed"; error: string };

async function loadGroups(batch: BatchWithItems) {
  const remember = restoresLastInput(await getSetting("remember_last_input"));
  const fieldsOf = [];
  for (const item of batch.items) fieldsOf.push(await listInputFields(item.script_id));
  const groups = runtimeGroups(batch.items, fieldsOf);
  return { groups, values: batchInitialValues(groups, remember) };
}

/** Asks for the runtime values of every script of a batch, then hands them over once. */
export function BatchRuntimeInputs({ batch, onSubmit, onCancel }: BatchRuntimeInputsProps) {
  const { t } = useTranslation();
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  const [values, setValues] = useState<BatchValues>({});
  const [submitted, setSubmitted] = useState(false);

  useEffect(() => {
    let live = true;
    loadGroups(batch)
      .then(({ groups, values: initial }) => {
        if (!live) return;
        setValues(initial);
        setLoaded({ state: "ready", groups });
      })
      .catch((error: unknown) => {
        console.error("Failed to load batch runtime fields:", error);
        // Running without the values would start scripts with nothing for their fields.
        if (live) setLoaded({ state: "failed", error: String(error) });
      });
    return () => {
      live = false;
    };
  }, [batch]);

  const groups = useMemo(() => (loaded.state === "ready" ? loaded.groups : []), [loaded]);
  const checked = useMemo(() => batchFieldMessages(groups, values, t), [groups, values, t]);
  const canSubmit = loaded.state === "ready" && !submitted && checked.count === 0;

  const submit = () => {
    if (!canSubmit) return;
    setSubmitted(true);
    onSubmit(values);
  };
  const change = (scriptId: string, name: string, value: string | string[]) =>
    setValues((current) => ({ ...current, [scriptId]: { ...current[scriptId], [name]: value } }));

  return (
    <Modal width={520} onEscape={onCancel}>
      <ModalHeader title={`${t("runtime.modalTitle")} — ${batch.batch.name}`} onClose={onCancel} />
      <div className="-mx-1 flex max-h-[60vh] flex-col gap-4 overflow-y-auto px-1">
        {loaded.state === "loading" && <p className="text-sm text-foreground-muted">{t("common.loading")}</p>}
        {loaded.state === "failed" && (
          <p role="alert" className="text-sm break-words text-danger">
            {t("batch.loadFieldsFailed", { error: loaded.error })}
          </p>
        )}
        {groups.map((group) => (
          <section key={group.scriptId} className="flex flex-col gap-2">
            <div className="flex items-center gap-2">
              <h3 className="shrink-0 text-sm font-medium text-foreground">{group.name}</h3>
              <div className="h-px flex-1 bg-border" />
            </div>
            <FieldValueForm
              fields={group.fields}
              values={values[group.scriptId] ?? {}}
              onChange={(name, value) => change(group.scriptId, name, value)}
              errors={checked.messages[group.scriptId]}
            />
          </section>
        ))}
      </div>
      <CancelExecuteButtons onCancel={onCancel} onExecute={submit} canExecute={canSubmit} className="flex justify-end gap-2" />
    </Modal>
  );
}
