import { describe, expect, it } from "vitest";
import { activeAfterKey, initialActive, typeAheadMatch, type ListOption } from "./listKeys";

const list = (labels: string, disabled: number[] = []): ListOption[] =>
  labels.split(" ").map((label, at) => ({ value: label, label, disabled: disabled.includes(at) }));

describe("activeAfterKey", () => {
  const options = list("a b c d e", [0, 2]);
  it.each([
    ["ArrowDown steps over what cannot be chosen", 1, "ArrowDown", 3],
    ["ArrowDown stays on the last", 4, "ArrowDown", 4],
    ["ArrowUp stays on the first that can be chosen", 1, "ArrowUp", 1],
    ["ArrowUp from the foot", 4, "ArrowUp", 3],
    ["Home", 4, "Home", 1],
    ["End", 1, "End", 4],
    ["PageDown goes as far as it can", 1, "PageDown", 4],
    ["PageUp goes as far as it can", 4, "PageUp", 1],
    ["another key does not move", 1, "x", null],
  ] as const)("%s", (_case, from, key, expected) => {
    expect(activeAfterKey(options, from, key)).toBe(expected);
  });

  it("moves nowhere in a list of nothing choosable", () => {
    expect(activeAfterKey(list("a b", [0, 1]), -1, "ArrowDown")).toBe(-1);
  });
});

describe("typeAheadMatch", () => {
  const options = list("Text Number Date Directory Password dummy", [5]);
  it.each([
    ["a letter finds the next label with it", 0, "d", 2],
    ["the same letter again steps on", 2, "dd", 3],
    ["and wraps round, past what cannot be chosen", 3, "ddd", 2],
    ["a longer text may stay on the active one", 3, "di", 3],
    ["case does not matter", 0, "P", 4],
    ["no match", 0, "z", -1],
  ] as const)("%s", (_case, from, typed, expected) => {
    expect(typeAheadMatch(options, from, typed)).toBe(expected);
  });
});

describe("initialActive", () => {
  it.each([
    ["the chosen option", "c", 2],
    ["the first choosable when nothing is chosen", "", 1],
  ] as const)("%s", (_case, value, expected) => {
    expect(initialActive(list("a b c", [0]), value)).toBe(expected);
  });
});
