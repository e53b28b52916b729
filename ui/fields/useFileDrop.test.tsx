import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hostEmit } from "../platform/fakeHost";
import { installHitTest, removeHitTest } from "./testing";
import { useFileDrop, type FileDropHandlers } from "./useFileDrop";

let hit: ReturnType<typeof installHitTest>;
let log: string[];
let targets: Record<string, { x: number; y: number }>;

/** Two drop targets, each with a child (the hit test lands on the innermost element). */
function placeTargets() {
  const result: Record<string, { x: number; y: number }> = {};
  for (const id of ["a", "b"]) {
    const target = document.createElement("div");
    target.dataset.dropId = id;
    const child = document.createElement("span");
    target.append(child);
    document.body.append(target);
    result[id] = hit.place(child);
  }
  return result;
}

const recording = (prefix = ""): FileDropHandlers => ({
  onDrop: (id, paths) => log.push(`${prefix}drop ${id} ${paths.join(",")}`),
  onEnter: (id) => log.push(`${prefix}enter ${id}`),
  onLeave: () => log.push(`${prefix}leave`),
});

const emit = (type: "over" | "drop" | "leave", position = hit.nowhere, paths?: string[]) =>
  act(() => hostEmit("drag-drop", { type, position, ...(paths ? { paths } : {}) }));

async function mount(handlers = recording()) {
  const hook = renderHook((props: FileDropHandlers) => useFileDrop(props), { initialProps: handlers });
  await act(async () => undefined); // let the subscription come back
  return hook;
}

beforeEach(() => {
  hit = installHitTest();
  targets = placeTargets();
  log = [];
});

afterEach(() => {
  removeHitTest();
  document.body.innerHTML = "";
  vi.unstubAllGlobals();
});

describe("useFileDrop", () => {
  it("enters and leaves targets as the pointer moves over them", async () => {
    await mount();
    emit("over", targets.a);
    emit("over", targets.a);
    emit("over", targets.b);
    emit("over", hit.nowhere);
    emit("over", hit.nowhere);
    emit("over", targets.a);
    emit("leave");
    emit("leave");
    expect(log).toEqual(["enter a", "leave", "enter b", "leave", "enter a", "leave"]);
  });

  it.each<[string, Array<[type: "over" | "drop", at: "a" | "b" | null, paths?: string[]]>, string[]]>([
    ["over a target, dropped on it", [["over", "a"], ["drop", "a", ["/x", "/y"]]], ["enter a", "leave", "drop a /x,/y"]],
    ["dropped on another target", [["over", "a"], ["drop", "b", ["/x"]]], ["enter a", "leave", "drop b /x"]],
    ["dropped without an over first", [["drop", "b", ["/x"]]], ["drop b /x"]],
    ["dropped beside every target", [["over", "a"], ["drop", null, ["/x"]]], ["enter a", "leave"]],
    ["dropped with no paths", [["over", "a"], ["drop", "a", []]], ["enter a", "leave"]],
    ["dropped with the paths left out", [["over", "a"], ["drop", "a"]], ["enter a", "leave"]],
  ])("%s", async (_case, events, expected) => {
    await mount();
    for (const [type, at, paths] of events) emit(type, at ? targets[at] : hit.nowhere, paths);
    expect(log).toEqual(expected);
  });

  it.each([
    [2, { x: 30, y: 50 }, [15, 25]],
    [1.5, { x: 30, y: 60 }, [20, 40]],
    [0, { x: 30, y: 50 }, [30, 50]],
    [undefined, { x: 30, y: 50 }, [30, 50]],
  ])("with a device pixel ratio of %s hit-tests %j at %j", async (ratio, position, point) => {
    vi.stubGlobal("devicePixelRatio", ratio);
    await mount();
    emit("over", position);
    expect(hit.asked).toEqual([point]);
  });

  it("calls the handlers of the latest render", async () => {
    const { rerender } = await mount(recording("old "));
    rerender(recording("new "));
    emit("over", targets.a);
    emit("drop", targets.a, ["/x"]);
    expect(log).toEqual(["new enter a", "new leave", "new drop a /x"]);
  });

  it("stops receiving events when removed, even before the subscription came back", async () => {
    const { unmount } = await mount();
    unmount();
    const early = renderHook(() => useFileDrop(recording("early ")));
    early.unmount();
    await act(async () => undefined);
    emit("over", targets.a);
    emit("drop", targets.a, ["/x"]);
    expect(log).toEqual([]);
  });
});
