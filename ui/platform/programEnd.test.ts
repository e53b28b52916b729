import { describe, expect, it } from "vitest";
import { storeBeforeQuit } from "./programEnd";

// What the host calls before it ends the program, and waits for.
const beforeQuit = () => (window.__DOVEX__?.beforeQuit as () => Promise<void>)();

describe("before the program ends", () => {
  it("waits for every page's store, one failing included, and forgets a store taken back", async () => {
    const done: string[] = [];
    let finishSlow: () => void = () => undefined;
    const stopSlow = storeBeforeQuit(
      () =>
        new Promise<void>((resolve) => {
          finishSlow = () => {
            done.push("slow");
            resolve();
          };
        }),
    );
    const stopFailing = storeBeforeQuit(() => Promise.reject(new Error("database is locked")));
    const stopGone = storeBeforeQuit(async () => void done.push("gone"));
    stopGone();

    let ended = false;
    const ending = beforeQuit().then(() => (ended = true));
    await Promise.resolve();
    expect(ended).toBe(false);
    finishSlow();
    await ending;
    expect(done).toEqual(["slow"]);
    stopSlow();
    stopFailing();
    await expect(beforeQuit()).resolves.toBeUndefined();
    expect(done).toEqual(["slow"]);
  });
});
