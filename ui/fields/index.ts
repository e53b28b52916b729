// Path inputs, file drops and the rules for field values, shared by every view
// that edits or checks the values of a script's input fields; the field editor
// and the field definitions a script's code may carry.
export { extensionMatches, parseExtensions, pathMatchesExtensions } from "./extensions";
export { FieldEditor } from "./FieldEditor";
export type { FieldEditorProps } from "./FieldEditor";
export {
  changeField,
  FIELD_TYPES,
  renameFieldReferences,
  RUNTIME_ONLY_TYPES,
  toFieldRequests,
  unresolvedVariables,
  updateField,
} from "./fieldEditorModel";
export type { PresetValues } from "./fieldEditorModel";
export { FieldHint } from "./FieldHint";
export {
  BLOCK_END,
  BLOCK_FIELD_TYPES,
  BLOCK_START,
  BLOCK_TIMINGS,
  checkBlockField,
  findFieldsBlock,
  MAX_BLOCK_FIELDS,
  MAX_FIELD_NAME_LENGTH,
  MAX_OPTION_LENGTH,
  MAX_OPTIONS,
  parseFieldsBlock,
} from "./fieldsBlock";
export type { BlockField, BlockFieldCheck, BlockParse } from "./fieldsBlock";
export {
  applyBlockFields,
  blockFieldRequests,
  diffFields,
  fieldDifferences,
  mergeBlockFields,
  mergeChangedField,
  newFieldFromBlock,
} from "./fieldsDiff";
export type { ChangedField, FieldsDiff } from "./fieldsDiff";
export { FieldsImportDialog } from "./FieldsImportDialog";
export type { FieldsImportDialogProps } from "./FieldsImportDialog";
export { FieldValueForm } from "./FieldValueForm";
export { HoverTooltip } from "./HoverTooltip";
export type { FieldValueFormProps } from "./FieldValueForm";
export { checkRunPresets, presetValues } from "./runPresets";
export type { PathCheck, RunPresetCheck } from "./runPresets";
export { shake } from "./shake";
export type { ShakeOptions } from "./shake";
export { useFileDrop } from "./useFileDrop";
export type { FileDropHandlers } from "./useFileDrop";
export {
  describeFieldError,
  fieldErrorMessages,
  findDuplicateLabels,
  findExtensionMismatches,
  findInvalidNumbers,
  findMissingPaths,
  findMissingValues,
  findPatternMismatches,
  findUnnamedFields,
  numberProblem,
  shortFieldError,
  validateFieldValues,
  validatePresetDefaults,
} from "./validation";
export { readNumberText } from "./numberText";
export type {
  FieldError,
  FieldErrorKind,
  FieldValues,
  InvalidNumber,
  NumberErrorReason,
  TimingFilter,
  ValidationResult,
} from "./validation";
