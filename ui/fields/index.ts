// Path inputs, file drops and the rules for field values, shared by every view
// that edits or checks the values of a script's input fields.
export { extensionMatches, parseExtensions, pathMatchesExtensions } from "./extensions";
export { FieldHint } from "./FieldHint";
export { FieldValueForm } from "./FieldValueForm";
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
  shortFieldError,
  validateFieldValues,
  validatePresetDefaults,
} from "./validation";
export type {
  FieldError,
  FieldErrorKind,
  FieldValues,
  InvalidNumber,
  NumberErrorReason,
  TimingFilter,
  ValidationResult,
} from "./validation";
