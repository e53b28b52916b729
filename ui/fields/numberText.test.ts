import type { TFunction } from "i18next";
import { describe, expect, it } from "vitest";
import { batchFieldMessage } from "../library/batch/batchRuntime";
import { readNumberText } from "./numberText";
import table from "./numberTexts.json";
import { makeField } from "./testing";
import { validateFieldValues } from "./validation";

// The same table holds the core's conversion of a run's inputs to it
// (tests/execution/run_inputs_test.cpp): page and core agree on every case.
const cases = table.cases.map((c) => [JSON.stringify(c.text), c.integer_only, c] as const);
// Blank texts are missing values, which the forms report as such.
const typed = cases.filter(([, , c]) => c.text.trim() !== "");

describe("readNumberText", () => {
  it.each(cases)("%s, whole numbers only: %s", (_name, _integerOnly, c) => {
    const read = readNumberText(c.text, c.integer_only);
    expect(read !== null).toBe(c.number);
    if ("value" in c && c.value !== undefined) expect(read).toBe(c.value);
  });
});

describe("the forms' checks of a number field", () => {
  const field = (integerOnly: boolean, timing: "preset" | "runtime") =>
    makeField({ name: "n", field_type: "number", integer_only: integerOnly, timing });

  it.each(typed)("runtime and preset values: %s, whole numbers only: %s", (_name, integerOnly, c) => {
    for (const timing of ["preset", "runtime"] as const) {
      const { allErrors } = validateFieldValues([field(integerOnly, timing)], { n: c.text }, timing);
      expect(allErrors.length === 0).toBe(c.number);
    }
  });

  it.each(typed)("batch values: %s, whole numbers only: %s", (_name, integerOnly, c) => {
    const t = ((key: string) => key) as unknown as TFunction;
    expect(batchFieldMessage(field(integerOnly, "runtime"), c.text, t) === null).toBe(c.number);
  });
});
