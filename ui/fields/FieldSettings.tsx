import { Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { InputField } from "../api/types";
import { SelectList } from "../common/SelectList";
import { FIELD_TYPES, RUNTIME_ONLY_TYPES } from "./fieldEditorModel";
import { HoverTooltip } from "./HoverTooltip";
import { readNumberText } from "./numberText";

export const OPTIONS_DELAY_MS = 500;

export const inputClass =
  "h-7 rounded-md border border-border bg-surface-200 px-2 text-xs text-foreground placeholder:text-foreground-subtle focus:border-brand focus:outline-none";

const parseOptions = (text: string) => {
  const list = text
    .split(",")
    .map((part) => part.trim())
    .filter((part) => part !== "");
  return list.length > 0 ? list : null;
};

/**
 * The choices of a drop-down as one comma-separated text. The text is the
 * user's while it is shown; it becomes the list after a pause in typing, or
 * when the input is left.
 */
export function OptionsListInput({
  options,
  onChange,
}: {
  options: string[] | null;
  onChange: (options: string[] | null) => void;
}) {
  const { t } = useTranslation();
  const [text, setText] = useState(() => (options ?? []).join(", "));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stop = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);

  return (
    <input
      className={`${inputClass} w-full`}
      value={text}
      placeholder={t("field.optionsPlaceholder")}
      onChange={(event) => {
        const next = event.target.value;
        setText(next);
        stop();
        timer.current = setTimeout(() => onChange(parseOptions(next)), OPTIONS_DELAY_MS);
      }}
      onBlur={() => {
        if (timer.current === null) return;
        stop();
        onChange(parseOptions(text));
      }}
    />
  );
}

const numberOrNull = (text: string) => readNumberText(text, false);

function Check({
  label,
  checked,
  onChange,
}: {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <label className="flex cursor-pointer items-center gap-1 text-xs text-foreground-muted">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      {label}
    </label>
  );
}

/** The settings of an opened field card. */
export function FieldSettings({
  field,
  onChange,
  onDelete,
}: {
  field: InputField;
  onChange: (changes: Partial<InputField>) => void;
  onDelete: () => void;
}) {
  const { t } = useTranslation();
  const type = field.field_type;
  const runtimeOnly = RUNTIME_ONLY_TYPES.includes(type);
  return (
    <div className="flex flex-col gap-2 border-t border-border/50 px-2 pt-2 pb-2">
      <div className="flex flex-wrap items-center gap-2">
        <SelectList
          data-setting="type"
          aria-label={t("field.typeLabel")}
          className={inputClass}
          value={type}
          // A stored type outside the list still shows as itself.
          options={[
            ...((FIELD_TYPES as readonly string[]).includes(type) ? [] : [{ value: type, label: type }]),
            ...FIELD_TYPES.map((option) => ({ value: option, label: t(`fieldType.${option}`) })),
          ]}
          onChange={(next) => onChange({ field_type: next })}
        />
        {!runtimeOnly && (
          <HoverTooltip content={t("field.timingTooltip")}>
            <SelectList
              data-setting="timing"
              aria-label={t("field.timingLabel")}
              className={inputClass}
              value={field.timing}
              options={[
                { value: "preset", label: t("field.timingPreset") },
                { value: "runtime", label: t("field.timingRuntime") },
              ]}
              onChange={(next) => onChange({ timing: next })}
            />
          </HoverTooltip>
        )}
        {type === "file" && field.timing === "runtime" && (
          <HoverTooltip content={t("field.multipleTooltip")}>
            <Check label={t("field.multiple")} checked={field.multiple} onChange={(multiple) => onChange({ multiple })} />
          </HoverTooltip>
        )}
        {type !== "checkbox" && (
          <HoverTooltip content={t("field.allowEmptyTooltip")}>
            <Check
              label={t("field.allowEmpty")}
              checked={field.allow_empty}
              onChange={(allow_empty) => onChange({ allow_empty })}
            />
          </HoverTooltip>
        )}
      </div>
      {type === "select" && (
        <OptionsListInput options={field.options} onChange={(options) => onChange({ options })} />
      )}
      {type === "number" && (
        <div className="flex items-center gap-2">
          <input
            type="number"
            className={`${inputClass} w-24`}
            value={field.min_val ?? ""}
            placeholder={t("field.minLabel")}
            title={t("field.minHint")}
            onChange={(event) => onChange({ min_val: numberOrNull(event.target.value) })}
          />
          <span className="text-xs text-foreground-subtle">〜</span>
          <input
            type="number"
            className={`${inputClass} w-24`}
            value={field.max_val ?? ""}
            placeholder={t("field.maxLabel")}
            title={t("field.maxHint")}
            onChange={(event) => onChange({ max_val: numberOrNull(event.target.value) })}
          />
          <label className="flex items-center gap-1 text-xs text-foreground-muted" title={t("field.integerOnlyHint")}>
            <input
              type="checkbox"
              checked={field.integer_only}
              onChange={(event) => onChange({ integer_only: event.target.checked })}
            />
            {t("field.integer")}
          </label>
        </div>
      )}
      {type === "file" && (
        <HoverTooltip content={t("field.extensionsTooltip")}>
          <input
            className={`${inputClass} w-full min-w-64`}
            value={field.extensions ?? ""}
            placeholder={t("field.extensionsPlaceholder")}
            onChange={(event) => onChange({ extensions: event.target.value || null })}
          />
        </HoverTooltip>
      )}
      {type === "text" && (
        <input
          className={`${inputClass} w-full`}
          value={field.pattern ?? ""}
          placeholder={t("field.patternPlaceholder")}
          title={t("field.patternHint")}
          onChange={(event) => onChange({ pattern: event.target.value || null })}
        />
      )}
      <div className="flex justify-end">
        <button
          type="button"
          className="flex items-center gap-1 rounded-md px-2 py-1 text-xs text-danger hover:bg-kanagawa-red/10"
          onClick={onDelete}
        >
          <Trash2 size={13} />
          {t("common.delete")}
        </button>
      </div>
    </div>
  );
}
