import { useSortable } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { AlertTriangle, ChevronDown, ChevronRight, FolderOpen, GripVertical } from "lucide-react";
import { useId, type CSSProperties, type HTMLAttributes, type Ref } from "react";
import { useTranslation } from "react-i18next";
import type { InputField } from "../api/types";
import { SelectList } from "../common/SelectList";
import { fieldTypeColor, type FieldStyle } from "../shell/themes";
import { DateInput } from "./DateInput";
import type { LabelProblem } from "./fieldEditorModel";
import { choiceOptions } from "./choiceOptions";
import { FieldSettings, inputClass } from "./FieldSettings";

const mix = (colour: string, percent: number) => `color-mix(in srgb, ${colour} ${percent}%, transparent)`;

/** The card's frame and its type tag under the chosen field style. */
function cardLook(style: FieldStyle, type: string, empty: boolean): { card: CSSProperties; tag: CSSProperties } {
  const colour = fieldTypeColor(type);
  const framed: CSSProperties = { border: "1px solid var(--border)", borderRadius: 6 };
  const plainTag: CSSProperties = { color: colour };
  let look: { card: CSSProperties; tag: CSSProperties };
  switch (style) {
    case "gradient":
      look = {
        card: { ...framed, background: `linear-gradient(135deg, ${mix(colour, 28)}, ${mix(colour, 8)})` },
        tag: plainTag,
      };
      break;
    case "pill":
      look = {
        card: framed,
        tag: {
          color: colour,
          background: mix(colour, 16),
          border: `1px solid ${mix(colour, 25)}`,
          borderRadius: 9999,
          padding: "2px 8px",
        },
      };
      break;
    case "minimal":
      look = { card: { borderBottom: `1px solid ${mix("var(--border)", 30)}`, borderRadius: 0 }, tag: plainTag };
      break;
    default:
      look = {
        card: { ...framed, borderLeft: `3px solid ${colour}` },
        tag: { color: colour, background: mix(colour, 13), borderRadius: 2, padding: "0 6px" },
      };
  }
  if (empty) {
    look.card = { ...look.card, borderLeft: "3px solid var(--foreground-subtle)" };
    if (style !== "gradient") look.card.background = "var(--surface-300)";
  }
  return look;
}

/** The grab area of a card; pressing it never opens the card. */
function FieldDragHandle({
  empty,
  typeName,
  tagStyle,
  handleProps,
}: {
  empty: boolean;
  typeName: string;
  tagStyle: CSSProperties;
  handleProps: HTMLAttributes<HTMLElement>;
}) {
  const { t } = useTranslation();
  return (
    <div
      className="flex h-full shrink-0 cursor-grab items-center gap-1 pl-1 active:cursor-grabbing"
      data-drag-handle=""
      {...handleProps}
    >
      {empty ? (
        <span title={t("field.emptyValue")} className="animate-pulse text-warning">
          <AlertTriangle size={13} />
        </span>
      ) : (
        <GripVertical size={13} className="text-foreground-subtle" />
      )}
      <span className="text-[11px] font-medium whitespace-nowrap" style={tagStyle}>
        {typeName}
      </span>
    </div>
  );
}

/** The preset value of a field, by its type. */
function FieldValueInput({
  field,
  value,
  onChange,
  onBrowse,
}: {
  field: InputField;
  value: string;
  onChange: (value: string) => void;
  onBrowse: () => void;
}) {
  const { t } = useTranslation();
  const className = `${inputClass} w-full ${value.trim() === "" ? "border-2" : ""}`;
  const change = (event: { target: { value: string } }) => onChange(event.target.value);
  switch (field.field_type) {
    case "number":
      return <input type="number" className={className} value={value} onChange={change} />;
    case "date":
      return <DateInput className={className} value={value} onChange={onChange} />;
    case "username":
      return <input className={className} autoComplete="off" value={value} onChange={change} />;
    case "password":
      return <input type="password" className={className} autoComplete="new-password" value={value} onChange={change} />;
    case "select":
      return (
        <SelectList
          aria-label={field.label}
          className={className}
          value={value}
          options={choiceOptions(field.options, t("field.selectPlaceholder"))}
          onChange={onChange}
        />
      );
    case "file":
    case "directory":
      return (
        <div className="flex gap-1">
          <input
            className={className}
            value={value}
            placeholder={t(field.field_type === "file" ? "field.filePathPlaceholder" : "field.directoryPathPlaceholder")}
            onChange={change}
          />
          <button
            type="button"
            className="flex h-7 shrink-0 items-center gap-1 rounded-md border border-border bg-surface-200 px-2 text-xs text-foreground hover:bg-surface-300"
            onClick={onBrowse}
          >
            <FolderOpen size={12} />
            {t("common.browse")}
          </button>
        </div>
      );
    default:
      return <input className={className} value={value} onChange={change} />;
  }
}

/** The lines under the header that sum up a field's limits. */
// The line under the card's head that sums up its limits. While the card's
// settings are open below it, the line stays even when empty, whatever the
// type: typing the first limit or choosing another type must not move the
// inputs and menus below it.
function FieldSummary({ field, keepLine }: { field: InputField; keepLine: boolean }) {
  const { t } = useTranslation();
  const line = (text: string) => <p className="h-4 truncate px-2 text-[11px] leading-4 text-foreground-subtle">{text}</p>;
  const empty = keepLine ? line("") : null;
  if (field.field_type === "number") {
    const limits: string[] = [];
    if (field.min_val != null) limits.push(t("field.minConstraint", { val: String(field.min_val) }));
    if (field.max_val != null) limits.push(t("field.maxConstraint", { val: String(field.max_val) }));
    if (field.integer_only) limits.push(t("field.integerOnly"));
    return limits.length > 0 ? line(limits.join(" / ")) : empty;
  }
  if (field.field_type === "select") return field.options && field.options.length > 0 ? line(field.options.join(", ")) : empty;
  if (field.field_type === "file") return field.extensions ? line(field.extensions) : empty;
  return empty;
}

const SLOT_TEXT = "line-clamp-2 text-[11px] leading-[14px]";

/**
 * The row under the head: the preset value, or why there is none (the label's
 * problem, or a value asked at each run). It keeps one height whatever it
 * shows, so the settings below an open card stay where they are while the
 * label, the type or the timing changes.
 */
function ValueSlot({
  field,
  value,
  labelProblem,
  problemId,
  onValueChange,
  onBrowse,
}: {
  field: InputField;
  value: string;
  labelProblem: LabelProblem | null;
  problemId: string;
  onValueChange: (value: string) => void;
  onBrowse: () => void;
}) {
  const { t } = useTranslation();
  let content = null;
  if (labelProblem) {
    const text = t(labelProblem === "empty" ? "field.labelMissing" : "field.labelRepeated");
    content = (
      <p id={problemId} data-label-problem={labelProblem} title={text} className={`${SLOT_TEXT} text-danger`}>
        {text}
      </p>
    );
  } else if (field.timing === "runtime" || field.field_type === "checkbox") {
    content = <p className={`${SLOT_TEXT} pt-1.5 text-foreground-subtle`}>{t("field.valueAtRun")}</p>;
  } else if (field.label.trim() !== "") {
    content = <FieldValueInput field={field} value={value} onChange={onValueChange} onBrowse={onBrowse} />;
  }
  return (
    <div data-value-slot="" className="h-8 px-2">
      {content}
    </div>
  );
}

export interface FieldCardProps {
  field: InputField;
  value: string;
  empty: boolean;
  /** Why the label keeps the definitions from being saved, shown at once. */
  labelProblem: LabelProblem | null;
  open: boolean;
  opening: boolean;
  fieldStyle: FieldStyle;
  labelRef: Ref<HTMLInputElement>;
  onToggle: () => void;
  onOpened: () => void;
  onChange: (changes: Partial<InputField>) => void;
  onLabelBlur: (input: HTMLInputElement) => void;
  onValueChange: (value: string) => void;
  onBrowse: () => void;
  onDelete: () => void;
}

/** One field of the editor, draggable by its handle. */
export function SortableFieldCard({
  field,
  value,
  empty,
  labelProblem,
  open,
  opening,
  fieldStyle,
  labelRef,
  onToggle,
  onOpened,
  onChange,
  onLabelBlur,
  onValueChange,
  onBrowse,
  onDelete,
}: FieldCardProps) {
  const { t } = useTranslation();
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id: field.id });
  const look = cardLook(fieldStyle, field.field_type, empty);
  const typeName = t(`fieldType.${field.field_type}`, { defaultValue: field.field_type });
  const dropTarget = field.field_type === "file" || field.field_type === "directory";
  const problemId = useId();
  const presetValue = field.timing === "preset" && field.label.trim() !== "" && field.field_type !== "checkbox";

  return (
    <div
      ref={setNodeRef}
      data-field-card={field.id}
      data-drop-id={dropTarget ? field.id : undefined}
      className={`flex flex-col gap-1 bg-surface-100 ${opening ? "animate-slide-down" : ""}`}
      style={{
        ...look.card,
        transform: CSS.Transform.toString(transform),
        transition,
        opacity: isDragging ? 0.3 : 1,
        // The dragged card passes over the others, not under them.
        position: "relative",
        zIndex: isDragging ? 10 : undefined,
      }}
      onAnimationEnd={(event) => {
        if (event.target === event.currentTarget && opening) onOpened();
      }}
    >
      <div className="flex h-8 items-center gap-2 pr-2">
        <FieldDragHandle
          empty={empty}
          typeName={typeName}
          tagStyle={look.tag}
          handleProps={{ ...attributes, ...listeners }}
        />
        <input
          ref={labelRef}
          // One class list whatever the problem: the refusal shake adds its class to it.
          className="h-6 min-w-0 flex-1 rounded border border-transparent bg-transparent px-1 text-sm text-foreground placeholder:text-foreground-subtle hover:border-border focus:border-brand focus:outline-none aria-[invalid=true]:border-kanagawa-red"
          aria-invalid={labelProblem !== null}
          aria-describedby={labelProblem ? problemId : undefined}
          value={field.label}
          placeholder={t("field.labelPlaceholder")}
          title={t("field.labelHint")}
          onChange={(event) => onChange({ label: event.target.value })}
          onBlur={(event) => onLabelBlur(event.currentTarget)}
        />
        <button
          type="button"
          aria-expanded={open}
          className="flex h-full shrink-0 items-center gap-1 text-[11px] text-foreground-subtle hover:text-foreground"
          onClick={onToggle}
        >
          {field.timing === "runtime" ? t("field.timingRuntime") : t("field.timingPreset")}
          {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
        </button>
      </div>
      {(open || presetValue || labelProblem) && (
        <ValueSlot
          field={field}
          value={value}
          labelProblem={labelProblem}
          problemId={problemId}
          onValueChange={onValueChange}
          onBrowse={onBrowse}
        />
      )}
      <FieldSummary field={field} keepLine={open} />
      {open && <FieldSettings field={field} onChange={onChange} onDelete={onDelete} />}
    </div>
  );
}
