import { afterEach, describe, expect, it, vi } from "vitest";
import { HOST_MISSING, invoke, listen, type DovexEvents } from "./bridge";
import { hostEmit, installFakeHost, removeFakeHost } from "./fakeHost";

afterEach(removeFakeHost);

describe("invoke", () => {
  it("resolves with the value of an ok reply", async () => {
    installFakeHost(() => ({ ok: true, value: { id: "s1", favorite: true } }));
    await expect(invoke("get_script", { id: "s1" })).resolves.toEqual({ id: "s1", favorite: true });
  });

  it.each([
    ["an error reply", () => installFakeHost(() => ({ ok: false, error: "Script not found" })), "Script not found"],
    ["a failing channel", () => installFakeHost(() => Promise.reject(new Error("channel closed"))), "channel closed"],
    ["a missing transport", () => undefined, HOST_MISSING],
  ])("rejects with bare text on %s", async (_case, setup, text) => {
    setup();
    const failure = await invoke("get_script", { id: "x" }).then(
      () => "resolved",
      (error: unknown) => error,
    );
    expect(failure).toBe(text);
  });

  it.each([
    ["the host's label", "runner", "runner"],
    ["main when the host set none", undefined, "main"],
  ])("sends the command, its arguments and %s", async (_case, label, expected) => {
    const post = installFakeHost();
    if (label !== undefined) window.__DOVEX_WINDOW__ = label;
    await invoke("set_setting", { key: "language", value: "ja" });
    await invoke("list_scripts");
    expect(post.mock.calls.map(([message]) => message)).toEqual([
      { cmd: "set_setting", args: { key: "language", value: "ja" }, window: expected },
      { cmd: "list_scripts", args: {}, window: expected },
    ]);
  });
});

describe("listen", () => {
  it("delivers an event's payload to its own listeners until they unlisten", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    const stopFirst = await listen("execution-done", first);
    const stopSecond = await listen("execution-done", second);
    const stopOther = await listen("window-moved", other);

    hostEmit("execution-done", { scriptId: "a" });
    stopFirst();
    stopFirst();
    hostEmit("execution-done", { scriptId: "b" });

    expect(first.mock.calls).toEqual([[{ scriptId: "a" }]]);
    expect(second.mock.calls).toEqual([[{ scriptId: "a" }], [{ scriptId: "b" }]]);
    expect(other).not.toHaveBeenCalled();
    stopSecond();
    stopOther();
  });

  it("counts the same handler listened twice as two registrations", async () => {
    const handler = vi.fn();
    const stopOne = await listen("drag-drop", handler);
    const stopTwo = await listen("drag-drop", handler);
    hostEmit("drag-drop", 1);
    stopOne();
    hostEmit("drag-drop", 2);
    stopTwo();
    hostEmit("drag-drop", 3);
    expect(handler.mock.calls).toEqual([[1], [1], [2]]);
  });

  it("keeps delivering to the others when one handler throws or unlistens itself", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const after = vi.fn();
    let stopSelf: () => void = () => undefined;
    stopSelf = await listen("tick", () => stopSelf());
    const stopThrowing = await listen("tick", () => {
      throw new Error("broken page");
    });
    const stopAfter = await listen("tick", after);

    hostEmit("tick", "once");
    hostEmit("tick", "twice");

    expect(after.mock.calls).toEqual([["once"], ["twice"]]);
    expect(errors).toHaveBeenCalledTimes(2);
    stopThrowing();
    stopAfter();
    errors.mockRestore();
  });

  it("ignores events nobody listens to", () => {
    expect(() => hostEmit("nobody-listens", null)).not.toThrow();
  });
});

describe("a batch of events from the host", () => {
  it("emits each of 10,000 events by itself, in order, to the listeners of its own name", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const lines: unknown[] = [];
    const ends: unknown[] = [];
    const stopLines = await listen("execution-stdout", (payload) => lines.push(payload));
    const stopEnds = await listen("execution-done", (payload) => ends.push(payload));
    // A broken listener of every tenth line fails only its own calls.
    const stopBroken = await listen<{ n: number }>("execution-stdout", ({ n }) => {
      if (n % 10 === 0) throw new Error("broken page");
    });
    const batch: Array<[string, unknown]> = [];
    for (let n = 0; n < 10_000; n++) {
      batch.push(["execution-stdout", { n }]);
      if (n === 4_999) batch.push(["execution-done", { after: n }]);
    }

    window.__DOVEX__?.emitAll(batch.slice(0, 2_500));
    window.__DOVEX__?.emitAll(batch.slice(2_500));

    expect(lines).toEqual(Array.from({ length: 10_000 }, (_, n) => ({ n })));
    expect(ends).toEqual([{ after: 4_999 }]);
    expect(errors).toHaveBeenCalledTimes(1_000);
    for (const stop of [stopLines, stopEnds, stopBroken]) stop();
    errors.mockRestore();
  });
});

describe("the event entry point", () => {
  it("keeps members the host put on window.__DOVEX__ before the page loaded", async () => {
    vi.resetModules();
    const hostOwn = () => "host";
    window.__DOVEX__ = { emit: () => undefined, hostOwn } as unknown as DovexEvents;
    const fresh = await import("./bridge");
    const handler = vi.fn();
    await fresh.listen("ping", handler);

    window.__DOVEX__?.emit("ping", 7);
    window.__DOVEX__?.emitAll([["ping", 8]]);

    expect(window.__DOVEX__?.hostOwn).toBe(hostOwn);
    expect(handler.mock.calls).toEqual([[7], [8]]);
  });
});
