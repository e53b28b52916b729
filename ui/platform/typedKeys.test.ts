import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeKeyHost, removeFakeHost } from "./fakeHost";
import { KEYS_QUIET_LIMIT_MS, typedKeysArrived } from "./typedKeys";

// What the page's own listeners saw of the keys.
let seen: string[] = [];
const record = (event: KeyboardEvent) => void seen.push(event.key);

// One clock for the whole file: what the module remembers of the keys
// before stays in the past.
beforeAll(() => void vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] }));
afterAll(() => void vi.useRealTimers());
beforeEach(async () => {
  await vi.advanceTimersByTimeAsync(10_000);
  seen = [];
  window.addEventListener("keydown", record);
});
afterEach(() => {
  window.removeEventListener("keydown", record);
  removeFakeHost();
});

/** Whether the promise has settled by now. */
async function settled(promise: Promise<unknown>): Promise<boolean> {
  let done = false;
  void promise.then(() => (done = true));
  await Promise.resolve();
  await Promise.resolve();
  return done;
}

describe("waiting for the keys typed before", () => {
  it("ends once the keys typed before the question have arrived, and nothing sees the marker", async () => {
    const host = installFakeKeyHost();
    host.type("a", "b");
    const arrived = typedKeysArrived();
    host.type("c");
    expect(await settled(arrived)).toBe(false);
    host.deliver(2);
    expect(await settled(arrived)).toBe(false);
    host.deliver();
    expect(await settled(arrived)).toBe(true);
    // The marker came between b and c: the page saw the user's keys alone,
    // and the host was told the marker was taken.
    expect(seen).toEqual(["a", "b", "c"]);
    expect(host.taken).toContain(host.markers[0]);
  });

  it("waits for each question's own marker", async () => {
    const host = installFakeKeyHost();
    host.type("a");
    const first = typedKeysArrived();
    host.type("b");
    const second = typedKeysArrived();
    expect(host.markers).toHaveLength(2);
    expect(host.markers[0]).not.toBe(host.markers[1]);
    host.deliver(2);
    expect(await settled(first)).toBe(true);
    expect(await settled(second)).toBe(false);
    host.deliver();
    expect(await settled(second)).toBe(true);
  });

  it.each([
    ["without the host's side of it (the browser tests, the headless core)", () => undefined],
    ["when the host sends no marker (no key was ever typed)", () => installFakeKeyHost(false)],
  ])("ends at once %s", async (_case, setup) => {
    setup();
    expect(await settled(typedKeysArrived())).toBe(true);
  });

  it("goes on while keys keep arriving, and gives up once none has for a while", async () => {
    const host = installFakeKeyHost();
    host.type("a", "b", "c");
    const arrived = typedKeysArrived();
    await vi.advanceTimersByTimeAsync(KEYS_QUIET_LIMIT_MS - 100);
    host.deliver(1);
    await vi.advanceTimersByTimeAsync(KEYS_QUIET_LIMIT_MS - 100);
    expect(await settled(arrived)).toBe(false);
    // The marker is lost (the page loaded again): the wait ends with what came.
    await vi.advanceTimersByTimeAsync(200);
    expect(await settled(arrived)).toBe(true);
    expect(seen).toEqual(["a"]);
  });
});

it("tells the host now and then, not at every key, that keys are being taken", async () => {
  const host = installFakeKeyHost();
  for (let key = 0; key < 12; key += 1) {
    host.type("x");
    host.deliver();
    await vi.advanceTimersByTimeAsync(40);
  }
  // 12 keys 40 ms apart (0 to 440 ms): told at 0, 200 and 400 ms.
  expect(host.taken).toEqual([-1, -1, -1]);
});
