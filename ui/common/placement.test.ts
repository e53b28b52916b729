import { describe, expect, it } from "vitest";
import { placePopup, pointAnchor, WINDOW_MARGIN, type Anchor } from "./placement";

const viewport = { width: 1000, height: 800 };
// A control 28 px high and 200 px wide at the given top.
const control = (top: number, left = 100): Anchor => ({ left, top, right: left + 200, bottom: top + 28 });

describe("placePopup", () => {
  it.each([
    // case, anchor, popup height, expected side, top, max height
    ["room below: opens below", control(100), 300, "below", 128, 800 - WINDOW_MARGIN - 128],
    ["too little room below: opens above", control(700), 300, "above", 400, 700 - WINDOW_MARGIN],
    ["neither side holds it: the larger side, scrolled", control(300), 700, "below", 328, 800 - WINDOW_MARGIN - 328],
    ["neither side holds it, more room above", control(500), 700, "above", WINDOW_MARGIN, 500 - WINDOW_MARGIN],
    ["just fits below", control(100), 800 - WINDOW_MARGIN - 128, "below", 128, 800 - WINDOW_MARGIN - 128],
  ] as const)("%s", (_case, anchor, height, side, top, maxHeight) => {
    const placed = placePopup(anchor, { width: 200, height }, viewport);
    expect(placed).toEqual({ left: 100, top, maxHeight, side });
    // Whatever the case, all of what is shown lies inside the window.
    const shown = Math.min(height, placed.maxHeight);
    expect(placed.top).toBeGreaterThanOrEqual(WINDOW_MARGIN);
    expect(placed.top + shown).toBeLessThanOrEqual(viewport.height - WINDOW_MARGIN);
  });

  it("keeps a gap to the anchor on either side", () => {
    expect(placePopup(control(100), { width: 200, height: 100 }, viewport, { gap: 2 })).toMatchObject({ top: 130 });
    expect(placePopup(control(700), { width: 200, height: 100 }, viewport, { gap: 2 })).toMatchObject({ top: 598 });
  });

  it.each([
    ["at the right edge: moved left", 900, 300, 1000 - WINDOW_MARGIN - 300],
    ["at the left edge: kept off it", -20, 300, WINDOW_MARGIN],
    ["wider than the window: its start in view", 500, 1200, WINDOW_MARGIN],
  ])("%s", (_case, left, width, expected) => {
    expect(placePopup(control(100, left), { width, height: 100 }, viewport).left).toBe(expected);
  });

  it("ends where the anchor ends when asked to", () => {
    expect(placePopup(control(100, 500), { width: 300, height: 100 }, viewport, { align: "end" }).left).toBe(400);
    expect(placePopup(control(100, 0), { width: 300, height: 100 }, viewport, { align: "end" }).left).toBe(WINDOW_MARGIN);
  });

  it("opens on the preferred side when it fits there", () => {
    expect(placePopup(control(300), { width: 200, height: 100 }, viewport, { preferred: "above" })).toMatchObject({ top: 200, side: "above" });
    expect(placePopup(control(50), { width: 200, height: 100 }, viewport, { preferred: "above" })).toMatchObject({ top: 78, side: "below" });
  });

  it.each([
    ["a menu taller than either side moves up as far as it must", 500, { top: 800 - WINDOW_MARGIN - 500, maxHeight: 800 - 2 * WINDOW_MARGIN }],
    ["a menu taller than the window starts at its top and scrolls", 900, { top: WINDOW_MARGIN, maxHeight: 800 - 2 * WINDOW_MARGIN }],
  ])("at a point, %s", (_case, height, expected) => {
    expect(placePopup(pointAnchor(50, 400), { width: 176, height }, viewport)).toMatchObject({ left: 50, ...expected });
  });

  it("places a menu at the pointer, opening upwards near the window's foot", () => {
    expect(placePopup(pointAnchor(50, 100), { width: 176, height: 200 }, viewport)).toMatchObject({ left: 50, top: 100 });
    expect(placePopup(pointAnchor(50, 750), { width: 176, height: 200 }, viewport)).toMatchObject({
      left: 50,
      top: 550,
      side: "above",
    });
  });
});
