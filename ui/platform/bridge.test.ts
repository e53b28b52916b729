import { afterEach, describe, expect, it, vi } from "vitest";
import { HOST_MISSING, invoke, listen, type DovexEvents } from "./bridge";
import { hostEmit, installFakeHost, joined, removeFakeHost } from "./fakeHost";

afterEach(removeFakeHost);

describe("invoke", () => {
  it("resolves with the value of an ok reply", async () => {
    installFakeHost(() => ({ ok: true, value: { id: "s1", favorite: true } }));
    await expect(invoke("get_script", { id: "s1" })).resolves.toEqual({ id: "s1", favorite: true });
  });

  it.each([
    ["a value", { ok: true, value: [{ id: "s1", code: "print('\\u00e9')\n" }] }],
    ["an empty list", { ok: true, value: [] }],
    ["a null value", { ok: true, value: null }],
  ])("resolves with %s of a reply handed over as JSON text", async (_case, reply) => {
    installFakeHost(() => JSON.stringify(reply));
    await expect(invoke("list_scripts")).resolves.toEqual(reply.value);
  });

  it.each([
    ["an error reply", () => installFakeHost(() => ({ ok: false, error: "Script not found" })), "Script not found"],
    ["an error reply as JSON text", () => installFakeHost(() => '{"ok":false,"error":"Script not found"}'), "Script not found"],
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

  it("delivers an event to those listening when it came, though handlers unlisten, listen or throw", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const after = vi.fn();
    const late = vi.fn();
    const stopLate: Array<() => void> = [];
    let stopSelf: () => void = () => undefined;
    stopSelf = await listen("tick", () => {
      stopSelf();
      void listen("tick", late).then((stop) => stopLate.push(stop));
    });
    const stopThrowing = await listen("tick", () => {
      throw new Error("broken page");
    });
    const stopAfter = await listen("tick", after);

    hostEmit("tick", "once");
    hostEmit("tick", "twice");

    expect(after.mock.calls).toEqual([["once"], ["twice"]]);
    // Registered while "once" was delivered: it hears only what came after.
    expect(late.mock.calls).toEqual([["twice"]]);
    expect(errors).toHaveBeenCalledTimes(2);
    stopThrowing();
    stopAfter();
    stopLate.forEach((stop) => stop());
    errors.mockRestore();
  });

  it("ignores events nobody listens to", () => {
    expect(() => hostEmit("nobody-listens", null)).not.toThrow();
  });
});

describe("a batch of events from the host", () => {
  it("emits each of 10,000 events by itself, in order, to the listeners of its own name, across runs of names", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const seen: unknown[] = [];
    const stopLines = await listen<{ n: string }>("execution-stdout", ({ n }) => seen.push(n));
    const stopEnds = await listen("execution-done", (payload) => seen.push(payload));
    // A broken listener of every tenth line fails only its own calls.
    const stopBroken = await listen<{ n: string }>("execution-stdout", ({ n }) => {
      if (Number(n) % 10 === 0) throw new Error("broken page");
    });
    // Texts of differing lengths, so that each must be cut at its own place.
    const numbers = (from: number, count: number) => Array.from({ length: count }, (_, n) => String(from + n));
    const first = numbers(0, 2_500).map((n) => ({ n }));
    const shared = { base: {}, key: "n", ...joined(numbers(2_500, 2_500)) };
    const last = { base: {}, key: "n", ...joined(numbers(5_000, 5_000)) };

    window.__DOVEX__?.emitRuns(["execution-stdout", first]);
    window.__DOVEX__?.emitRuns(["execution-stdout", shared, "execution-done", [{ after: 4_999 }], "execution-stdout", last]);

    expect(seen).toEqual([...numbers(0, 5_000), { after: 4_999 }, ...numbers(5_000, 5_000)]);
    expect(errors).toHaveBeenCalledTimes(1_000);
    for (const stop of [stopLines, stopEnds, stopBroken]) stop();
    errors.mockRestore();
  });
});

describe("a listener that takes runs", () => {
  it("gets a run of alike payloads at once, in its place among the events, while others get each payload", async () => {
    const order: unknown[] = [];
    const onePerEvent: unknown[] = [];
    const stopRuns = await listen<{ scriptId: string; data: string }>(
      "execution-stdout",
      (payload) => order.push(payload),
      (run) => order.push(run),
    );
    const stopEnds = await listen("execution-done", (payload) => order.push(payload));
    const stopEach = await listen("execution-stdout", (payload) => onePerEvent.push(payload));
    window.__DOVEX__?.emitRuns([
      "execution-stdout",
      [{ scriptId: "a", data: "alone\n" }],
      "execution-stdout",
      { base: { scriptId: "a" }, key: "data", ...joined(["1\n", "2\n"]) },
      "execution-done",
      [{ scriptId: "a" }],
    ]);
    expect(order).toEqual([
      { scriptId: "a", data: "alone\n" },
      { base: { scriptId: "a" }, key: "data", text: "1\n2\n", lengths: [2, 2] },
      { scriptId: "a" },
    ]);
    expect(onePerEvent).toEqual([
      { scriptId: "a", data: "alone\n" },
      { scriptId: "a", data: "1\n" },
      { scriptId: "a", data: "2\n" },
    ]);
    for (const stop of [stopRuns, stopEnds, stopEach]) stop();
  });
});

describe("runs whose texts the host sent apart", () => {
  it("cut each run's text from the texts in turn, by UTF-16 length", async () => {
    const runs: unknown[] = [];
    const each: unknown[] = [];
    const stopRuns = await listen("execution-stdout", (payload) => runs.push(payload), (run) => runs.push(run));
    const stopEach = await listen("execution-stdout", (payload) => each.push(payload));
    // The first run's texts hold a character beyond the basic plane (two units).
    window.__DOVEX__?.emitRuns(
      [
        "execution-stdout",
        { base: { scriptId: "a" }, key: "data", span: 6, lengths: [4, 2] },
        "execution-stdout",
        [{ scriptId: "b", data: "own\n" }],
        "execution-stdout",
        { base: { scriptId: "c" }, key: "data", span: 3, lengths: [1, 2] },
      ],
      "1😀\n2\nz\r\n",
    );
    expect(runs).toEqual([
      { base: { scriptId: "a" }, key: "data", text: "1😀\n2\n", lengths: [4, 2] },
      { scriptId: "b", data: "own\n" },
      { base: { scriptId: "c" }, key: "data", text: "z\r\n", lengths: [1, 2] },
    ]);
    expect(each).toEqual([
      { scriptId: "a", data: "1😀\n" },
      { scriptId: "a", data: "2\n" },
      { scriptId: "b", data: "own\n" },
      { scriptId: "c", data: "z" },
      { scriptId: "c", data: "\r\n" },
    ]);
    for (const stop of [stopRuns, stopEach]) stop();
  });
});

describe("payloads that the host sent as what they share", () => {
  it("are whole objects of their own, with the members in their order", async () => {
    const payloads: Array<Record<string, unknown>> = [];
    const stop = await listen<Record<string, unknown>>("execution-stdout", (payload) => payloads.push(payload));
    window.__DOVEX__?.emitRuns([
      "execution-stdout",
      { base: { scriptId: "a", nested: { k: 1 } }, key: "data", ...joined(["x\n", "y\n"]) },
      "execution-stdout",
      { base: {}, key: "data", ...joined(["z"]) },
    ]);
    expect(payloads).toEqual([
      { scriptId: "a", nested: { k: 1 }, data: "x\n" },
      { scriptId: "a", nested: { k: 1 }, data: "y\n" },
      { data: "z" },
    ]);
    expect(payloads.map((payload) => Object.keys(payload))).toEqual([
      ["scriptId", "nested", "data"],
      ["scriptId", "nested", "data"],
      ["data"],
    ]);
    // A handler that changes its payload changes no other.
    expect(payloads[0]).not.toBe(payloads[1]);
    stop();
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
    window.__DOVEX__?.emitRuns(["ping", [8]]);

    expect(window.__DOVEX__?.hostOwn).toBe(hostOwn);
    expect(handler.mock.calls).toEqual([[7], [8]]);
  });
});
