import { render } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import type { InputField } from "../api/types";
import { catalogue, initCatalogue } from "../i18n";
import { FieldHint } from "./FieldHint";
import { makeField } from "./testing";

initCatalogue("en");

beforeEach(async () => {
  await catalogue.changeLanguage("en");
});

describe("FieldHint", () => {
  it.each<[string, Partial<InputField>, string]>([
    ["file extensions as stored", { field_type: "file", extensions: "xlsx, .CSV" }, "Allowed extensions: xlsx, .CSV"],
    ["a file field without extensions", { field_type: "file", extensions: " " }, ""],
    ["a folder field's extensions are not shown", { field_type: "directory", extensions: "csv" }, ""],
    ["every number limit", { field_type: "number", min_val: 0, max_val: 10, integer_only: true }, "≥ 0 / ≤ 10 / Integer only"],
    ["a maximum only", { field_type: "number", max_val: 2.5 }, "≤ 2.5"],
    ["a number without limits", { field_type: "number" }, ""],
    ["a text pattern", { field_type: "text", pattern: "^\\d+$" }, "Format: ^\\d+$"],
    ["a pattern on another type", { field_type: "password", pattern: "^\\d+$" }, ""],
  ])("%s", (_case, overrides, expected) => {
    const { container } = render(<FieldHint field={makeField(overrides)} />);
    expect(container.textContent).toBe(expected);
    if (expected === "") expect(container.firstChild).toBeNull();
  });

  it("follows the language", async () => {
    await catalogue.changeLanguage("ja");
    const { container } = render(<FieldHint field={makeField({ field_type: "number", min_val: 1, max_val: 9 })} />);
    expect(container.textContent).toBe("1以上 / 9以下");
  });
});
