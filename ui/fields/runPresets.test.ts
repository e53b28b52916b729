import { describe, expect, it, vi } from "vitest";
import type { InputField } from "../api/types";
import { initCatalogue } from "../i18n";
import { checkRunPresets, presetValues } from "./runPresets";
import { makeField } from "./testing";

initCatalogue("en");

// What exists on the fake disk, and as what.
const disk: Record<string, "file" | "folder"> = { "/data/in.csv": "file", "/data/out": "folder" };
const onDisk = vi.fn(async (path: string, expectDir: boolean) => disk[path] === (expectDir ? "folder" : "file"));

const field = (name: string, overrides: Partial<InputField>) => makeField({ name, label: name, ...overrides });

describe("checkRunPresets", () => {
  it.each<[string, InputField[], string[], boolean]>([
    ["stored values that pass", [field("Source", { field_type: "file", default_value: "/data/in.csv" })], [], false],
    [
      "a field asked at run time is not checked, but marks the run",
      [field("Count", { field_type: "number", timing: "runtime", default_value: "many" })],
      [],
      true,
    ],
    ["a required value that is not stored", [field("Source", { default_value: null })], ['"Source" is required'], false],
    [
      "value findings by kind (extensions before numbers), then the missing paths in field order",
      [
        field("Target", { field_type: "directory", default_value: "/data/in.csv" }),
        field("Copies", { field_type: "number", default_value: "x" }),
        field("Source", { field_type: "file", extensions: "csv", default_value: "/data/gone.txt" }),
      ],
      [
        '"Source" extension mismatch (csv)',
        '"Copies" is not a number',
        '"Target" path not found',
        '"Source" path not found',
      ],
      false,
    ],
  ])("%s", async (_case, fields, errors, runtime) => {
    await expect(checkRunPresets(fields, onDisk)).resolves.toEqual({ errors, hasRuntimeFields: runtime });
  });

  it("asks for folders where the field wants one, and never for blank paths", async () => {
    onDisk.mockClear();
    await checkRunPresets(
      [
        field("Target", { field_type: "directory", default_value: "/data/out" }),
        field("Source", { field_type: "file", default_value: " ", allow_empty: true }),
      ],
      onDisk,
    );
    expect(onDisk.mock.calls).toEqual([["/data/out", true]]);
  });
});

describe("presetValues", () => {
  it("takes each preset field's stored value, empty where none is stored", () => {
    const fields = [
      field("a", { default_value: "1" }),
      field("b", { default_value: null }),
      field("c", { timing: "runtime", default_value: "3" }),
    ];
    expect(presetValues(fields)).toEqual({ a: "1", b: "" });
  });
});
