import { afterEach, describe, expect, it, vi } from "vitest";
import { createFrameBatch, nextFrame, type FrameScheduler } from "./frameBatch";

// A scheduler the test runs by hand: each call is one frame asked for.
function manualFrames() {
  const waiting: Array<{ run: () => void; cancelled: boolean }> = [];
  const schedule: FrameScheduler = (run) => {
    const entry = { run, cancelled: false };
    waiting.push(entry);
    return () => (entry.cancelled = true);
  };
  const frame = () => {
    for (const entry of waiting.splice(0)) if (!entry.cancelled) entry.run();
  };
  const asked = () => waiting.filter((entry) => !entry.cancelled).length;
  return { schedule, frame, asked };
}

afterEach(() => vi.useRealTimers());

describe("createFrameBatch", () => {
  it("hands over everything added before a frame, in order, once, and asks one frame at a time", () => {
    const frames = manualFrames();
    const applied: number[][] = [];
    const batch = createFrameBatch<number>((items) => applied.push(items), frames.schedule);
    for (let n = 0; n < 10_000; n++) batch.add(n);
    expect(frames.asked()).toBe(1);
    expect(applied).toEqual([]);

    frames.frame();
    batch.add(10_000);
    frames.frame();
    frames.frame();

    expect(applied).toEqual([Array.from({ length: 10_000 }, (_, n) => n), [10_000]]);
  });

  it("flushes at once when something must come after what waits, and its frame then does nothing", () => {
    const frames = manualFrames();
    const order: string[] = [];
    const batch = createFrameBatch<string>((items) => order.push(...items), frames.schedule);
    batch.add("line 1");
    batch.add("line 2");
    batch.flush();
    order.push("end");
    frames.frame();
    expect(order).toEqual(["line 1", "line 2", "end"]);
    expect(frames.asked()).toBe(0);
  });

  it("holds hand-overs by frame `spacing` apart, and never holds a flush", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let clock = 1_000;
    const frames = manualFrames();
    const applied: string[][] = [];
    const batch = createFrameBatch<string>((items) => applied.push(items), frames.schedule, 100, () => clock);

    batch.add("first");
    expect(frames.asked()).toBe(1); // nothing applied lately: the next frame
    frames.frame();

    clock += 10;
    batch.add("second");
    batch.add("third");
    expect(frames.asked()).toBe(0); // 10 ms after the last: waits for the rest of the spacing
    clock += 89;
    vi.advanceTimersByTime(89);
    expect(frames.asked()).toBe(0);
    clock += 1;
    vi.advanceTimersByTime(1);
    expect(frames.asked()).toBe(1);
    frames.frame();

    clock += 5;
    batch.add("fourth");
    batch.flush(); // something must come after it: at once, and its timer is dropped
    vi.advanceTimersByTime(1_000);
    frames.frame();

    expect(applied).toEqual([["first"], ["second", "third"], ["fourth"]]);
    expect(frames.asked()).toBe(0);
  });

  // Spacing 100 ms, and from the first line at 1,000 ms on: when each hand-over happened.
  it.each<[string, number, Array<[number, "add" | "input"]>, number[]]>([
    ["input while the spacing's wait runs moves the hand-over to the hold's end", 50,
      [[1_000, "add"], [1_080, "add"], [1_090, "input"]], [1_000, 1_140]],
    ["input right after a hand-over holds nothing past the spacing", 50,
      [[1_000, "add"], [1_010, "input"], [1_020, "add"]], [1_000, 1_100]],
    ["input that goes on holds a hand-over at most twice the spacing", 50,
      [[1_000, "add"], [1_010, "add"], ...Array.from({ length: 10 }, (_, n): [number, "input"] => [1_020 + 30 * n, "input"])],
      [1_000, 1_200]],
    ["a line after a quiet spell shows at the next frame, input or not", 50,
      [[1_000, "add"], [2_000, "input"], [2_000, "add"]], [1_000, 2_000]],
    ["no hold asked: input changes nothing", 0,
      [[1_000, "add"], [1_080, "add"], [1_090, "input"]], [1_000, 1_100]],
  ])("%s", (_case, inputHold, script, expected) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let clock = 0;
    const frames = manualFrames();
    const appliedAt: number[] = [];
    const batch = createFrameBatch<string>(() => appliedAt.push(clock), frames.schedule, 100, () => clock, inputHold);
    clock = 1_000;
    for (; clock <= 2_500; clock++) {
      vi.advanceTimersByTime(clock === 1_000 ? 0 : 1);
      for (const [at, what] of script) {
        if (at !== clock) continue;
        if (what === "add") batch.add("line");
        else batch.input();
      }
      if (frames.asked() > 0) frames.frame();
    }
    expect(appliedAt).toEqual(expected);
  });

  it("drops what waits when cancelled", () => {
    const frames = manualFrames();
    const apply = vi.fn();
    const batch = createFrameBatch<string>(apply, frames.schedule);
    batch.add("x");
    batch.cancel();
    frames.frame();
    batch.flush();
    expect(apply).not.toHaveBeenCalled();
  });
});

describe("nextFrame", () => {
  it.each([
    ["frames come", true],
    ["no frame comes (a hidden window)", false],
  ])("runs once when %s", (_case, framesCome) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const frames: Array<() => void> = [];
    vi.stubGlobal("requestAnimationFrame", (callback: () => void) => frames.push(callback));
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    const run = vi.fn();
    nextFrame(run);
    if (framesCome) frames.forEach((frame) => frame());
    vi.advanceTimersByTime(1_000);
    frames.forEach((frame) => frame());
    expect(run).toHaveBeenCalledTimes(1);
    vi.unstubAllGlobals();
  });
});
