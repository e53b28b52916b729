import { afterEach, describe, expect, it, vi } from "vitest";
import { wantLayers } from "./editorLayers";

describe("wantLayers", () => {
  afterEach(() => {
    delete (window as { webkit?: unknown }).webkit;
  });

  it("asks for layers with the first editor that wants them and lets go with the last, once each", () => {
    const told = vi.fn();
    (window as { webkit?: unknown }).webkit = { messageHandlers: { dovexLayers: { postMessage: told } } };
    const first = wantLayers();
    const second = wantLayers();
    expect(told.mock.calls).toEqual([[true]]);
    first();
    first();
    expect(told.mock.calls).toEqual([[true]]);
    second();
    expect(told.mock.calls).toEqual([[true], [false]]);
    wantLayers()();
    expect(told.mock.calls).toEqual([[true], [false], [true], [false]]);
  });

  it("asks nobody where no host listens", () => {
    expect(() => wantLayers()()).not.toThrow();
  });
});
