import { useTranslation } from "react-i18next";
import type { InputField } from "../api/types";
import { parseExtensions } from "./extensions";

/** A one-line summary of a field's limits, shown above its input. */
export function FieldHint({ field }: { field: InputField }) {
  const { t } = useTranslation();
  const hints: string[] = [];
  if (field.field_type === "file" && parseExtensions(field.extensions).length > 0) {
    hints.push(t("field.extensionsHint", { extensions: field.extensions ?? "" }));
  }
  if (field.field_type === "number") {
    if (field.min_val != null) hints.push(t("field.minConstraint", { val: String(field.min_val) }));
    if (field.max_val != null) hints.push(t("field.maxConstraint", { val: String(field.max_val) }));
    if (field.integer_only) hints.push(t("field.integerOnly"));
  }
  if (field.field_type === "text" && field.pattern) {
    hints.push(t("field.patternHintInline", { pattern: field.pattern }));
  }
  if (hints.length === 0) return null;
  return <p className="text-xs text-foreground-subtle">{hints.join(" / ")}</p>;
}
