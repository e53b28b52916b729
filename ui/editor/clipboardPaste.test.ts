import { describe, expect, it, vi } from "vitest";
import { takeOverPaste } from "./clipboardPaste";

function pasteEvent(data: Record<string, string> | null) {
  const event = new Event("paste", { cancelable: true }) as ClipboardEvent;
  const clipboardData = data && { getData: (type: string) => data[type] ?? "" };
  Object.defineProperty(event, "clipboardData", { value: clipboardData });
  return event;
}

describe("a paste into the code editor", () => {
  it.each([
    ["the event carries the text: it goes in, the host is not asked", { "text/plain": "print(1)" }, "", false, ["print(1)"]],
    ["the event carries none (UTF8_STRING only): the host's text goes in", { "text/html": "<b>x</b>" }, "print(2)\n", true, ["print(2)\n"]],
    ["the event has no clipboard at all", null, "x = 1", true, ["x = 1"]],
    ["neither has text: nothing goes in", {}, "", true, []],
  ] as const)("%s", async (_case, data, hostText, asked, inserted) => {
    const read = vi.fn(() => Promise.resolve(hostText));
    const insert = vi.fn();
    const event = pasteEvent(data);
    takeOverPaste(event, { read, insert });
    // The editor's own handling never sees it.
    expect(event.defaultPrevented).toBe(true);
    await Promise.resolve();
    await Promise.resolve();
    expect(insert.mock.calls.map(([text]) => text)).toEqual(inserted);
    expect(read).toHaveBeenCalledTimes(asked ? 1 : 0);
  });
});
