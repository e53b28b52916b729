import type { ReactNode } from "react";
import { SelectList, type ListOption } from "../../common/SelectList";

/** A label over its input. */
export function FormRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-xs font-medium text-foreground-muted">{label}</span>
      {children}
    </div>
  );
}

export interface SegmentOption<T extends string> {
  value: T;
  label: string;
}

/** One row of buttons of which one is chosen. */
export function SegmentedControl<T extends string>({
  value,
  onChange,
  options,
}: {
  value: T;
  onChange: (value: T) => void;
  options: SegmentOption<T>[];
}) {
  return (
    <div className="flex overflow-hidden rounded-md border border-border">
      {options.map((option, index) => (
        <button
          key={option.value}
          type="button"
          aria-pressed={option.value === value}
          onClick={() => onChange(option.value)}
          className={`flex-1 truncate px-3 py-1.5 text-sm ${index > 0 ? "border-l border-border" : ""} ${
            option.value === value ? "bg-brand text-white" : "text-foreground hover:bg-surface-200"
          }`}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

export const inputClass =
  "rounded-md border border-border bg-surface-200 px-2 py-1.5 text-sm text-foreground outline-none focus:border-brand";

/** A choice among the numbers from min to max; a value off the steps shows no entry. */
export function NumberSelect({
  value,
  onChange,
  min,
  max,
  step = 1,
  pad = false,
  label,
}: {
  value: number;
  onChange: (value: number) => void;
  min: number;
  max: number;
  step?: number;
  pad?: boolean;
  label?: string;
}) {
  const numbers: ListOption[] = [];
  for (let n = min; n <= max; n += step) numbers.push({ value: String(n), label: pad ? String(n).padStart(2, "0") : String(n) });
  return (
    <SelectList
      aria-label={label}
      value={String(value)}
      options={numbers}
      onChange={(next) => onChange(Number(next))}
      className={`${inputClass} tabular-nums`}
    />
  );
}
