// Helpers shared by the tests of this folder.
import type { InputField } from "../api/types";

/** A field with plain settings; a test names only what it is about. */
export function makeField(overrides: Partial<InputField> = {}): InputField {
  const id = overrides.id ?? overrides.name ?? "f1";
  return {
    id,
    script_id: "s1",
    name: id,
    label: "Field",
    field_type: "text",
    required: true,
    options: null,
    sort_order: 0,
    timing: "preset",
    multiple: false,
    last_value: null,
    extensions: null,
    min_val: null,
    max_val: null,
    integer_only: false,
    pattern: null,
    default_value: null,
    allow_empty: false,
    ...overrides,
  };
}

/**
 * Stands in for the page's hit test, which the test environment lacks. Elements
 * are placed at made-up points; every other point is the page body. `place`
 * answers the point in device pixels, as the host reports it.
 */
export function installHitTest() {
  const placed = new Map<string, Element>();
  const asked: Array<[number, number]> = [];
  Object.defineProperty(document, "elementFromPoint", {
    configurable: true,
    value: (x: number, y: number) => {
      asked.push([x, y]);
      return placed.get(`${x},${y}`) ?? document.body;
    },
  });
  return {
    asked,
    place(element: Element) {
      const x = 10 * (placed.size + 1);
      placed.set(`${x},20`, element);
      const ratio = window.devicePixelRatio || 1;
      return { x: x * ratio, y: 20 * ratio };
    },
    /** A point with nothing placed on it. */
    nowhere: { x: 9999, y: 9999 },
  };
}

export function removeHitTest(): void {
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
}
