import { act, render, renderHook, screen } from "@testing-library/react";
import type { MouseEvent } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getSetting, setSetting } from "../api";
import { Modal } from "../common/Modal";
import { storedPanelSize } from "./panelSize";
import { useResizablePanel, type ResizablePanelOptions } from "./useResizablePanel";

vi.mock("../api", () => ({ getSetting: vi.fn(), setSetting: vi.fn() }));

const read = vi.mocked(getSetting);
const write = vi.mocked(setSetting);

beforeEach(() => {
  vi.useFakeTimers();
  read.mockReset().mockResolvedValue(null);
  write.mockReset().mockResolvedValue(undefined);
});

afterEach(() => {
  vi.useRealTimers();
});

const sidebar: ResizablePanelOptions = {
  direction: "horizontal",
  initialSize: 200,
  minSize: 48,
  maxSize: 500,
  storageKey: "sidebarWidth",
};

async function mountPanel(options: ResizablePanelOptions) {
  const hook = renderHook(() => useResizablePanel(options));
  await act(async () => undefined); // let the stored size arrive
  return hook;
}

function press(onMouseDown: (event: MouseEvent) => void, at: { clientX?: number; clientY?: number }) {
  const preventDefault = vi.fn();
  act(() => onMouseDown({ preventDefault, clientX: 0, clientY: 0, ...at } as unknown as MouseEvent));
  return preventDefault;
}

const move = (at: { clientX?: number; clientY?: number }) =>
  act(() => {
    window.dispatchEvent(new window.MouseEvent("mousemove", at));
  });
const release = () =>
  act(() => {
    window.dispatchEvent(new window.MouseEvent("mouseup"));
  });

describe("storedPanelSize", () => {
  it.each([
    ["250", 250],
    ["250px", 250],
    ["  300.9", 300],
    ["+64", 64],
    ["48", 48],
    ["500", 500],
    ["47", null],
    ["600", null],
    ["-100", null],
    ["px250", null],
    ["", null],
    [null, null],
  ])("%j → %j", (text, size) => {
    expect(storedPanelSize(text, 48, 500)).toBe(size);
  });
});

describe("useResizablePanel", () => {
  it.each([
    ["out of bounds", "600", 200],
    ["with a unit", "250px", 250],
    ["not a number", "wide", 200],
  ])("a stored size %s: %s → %d, written back after the delay", async (_case, stored, expected) => {
    read.mockResolvedValue(stored);
    const { result } = await mountPanel(sidebar);

    expect(read).toHaveBeenCalledWith("sidebarWidth");
    expect(result.current.size).toBe(expected);
    act(() => { vi.advanceTimersByTime(499); });
    expect(write).not.toHaveBeenCalled();
    act(() => { vi.advanceTimersByTime(1); });
    expect(write.mock.calls).toEqual([["sidebarWidth", String(expected)]]);
  });

  it("keeps the initial size when the setting cannot be read", async () => {
    read.mockRejectedValue("Dovex host is not available");
    const { result } = await mountPanel(sidebar);
    expect(result.current.size).toBe(200);
  });

  it("neither reads nor writes without a storage key", async () => {
    await mountPanel({ ...sidebar, storageKey: undefined });
    act(() => { vi.advanceTimersByTime(2000); });
    expect(read).not.toHaveBeenCalled();
    expect(write).not.toHaveBeenCalled();
  });

  it("grows a reversed vertical panel when dragged up and stops at its bounds", async () => {
    const { result } = await mountPanel({ ...sidebar, direction: "vertical", reverse: true });
    const prevented = press(result.current.onMouseDown, { clientY: 600, clientX: 10 });

    expect(prevented).toHaveBeenCalled();
    expect(document.body.style.cursor).toBe("row-resize");
    expect(document.body.style.userSelect).toBe("none");

    move({ clientY: 550, clientX: 900 });
    expect(result.current.size).toBe(250);
    move({ clientY: 0 });
    expect(result.current.size).toBe(500);
    move({ clientY: 2000 });
    expect(result.current.size).toBe(48);

    release();
    expect(document.body.style.cursor).toBe("");
    expect(document.body.style.userSelect).toBe("");
    move({ clientY: 500 });
    expect(result.current.size).toBe(48);
  });

  it("follows the horizontal coordinate, starting from the size in effect", async () => {
    read.mockResolvedValue("300");
    const { result } = await mountPanel({ ...sidebar, storageKey: "w" });
    press(result.current.onMouseDown, { clientX: 100, clientY: 100 });
    expect(document.body.style.cursor).toBe("col-resize");
    move({ clientX: 140, clientY: 0 });
    expect(result.current.size).toBe(340);
    release();
  });

  it("writes once, the last size, after quick changes", async () => {
    const { result } = await mountPanel(sidebar);
    press(result.current.onMouseDown, { clientX: 0 });
    for (const x of [10, 20, 30, 40]) {
      move({ clientX: x });
      act(() => { vi.advanceTimersByTime(200); });
    }
    release();
    act(() => { vi.advanceTimersByTime(500); });
    expect(write.mock.calls).toEqual([["sidebarWidth", "240"]]);
  });

  it("drops a pending write when the panel goes away", async () => {
    const { unmount } = await mountPanel(sidebar);
    act(() => { vi.advanceTimersByTime(300); });
    unmount();
    act(() => { vi.advanceTimersByTime(1000); });
    expect(write).not.toHaveBeenCalled();
  });

  it("ignores a failed write", async () => {
    write.mockRejectedValue("disk full");
    const { result } = await mountPanel(sidebar);
    await act(async () => vi.advanceTimersByTime(500));
    expect(result.current.size).toBe(200);
  });
});

describe("Modal", () => {
  it.each([
    [undefined, "380px"],
    [520, "520px"],
  ])("width %s → %s, never wider than the window less a margin", (width, expected) => {
    render(<Modal width={width}>body</Modal>);
    const panel = screen.getByRole("dialog");
    expect(panel.style.width).toBe(expected);
    expect(panel.style.maxWidth).toBe("calc(100vw - 32px)");
    expect(panel.textContent).toBe("body");
  });
});
