import type { ListOption } from "../common/listKeys";

/** A drop-down field's choices, after the empty choice that stands for no value yet. */
export function choiceOptions(options: readonly string[] | null, placeholder: string): ListOption[] {
  return [{ value: "", label: placeholder }, ...(options ?? []).map((option) => ({ value: option, label: option }))];
}
