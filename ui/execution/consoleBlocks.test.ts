import { describe, expect, it } from "vitest";
import { BlockSplitter } from "./consoleBlocks";

const lines = (from: number, to: number) => Array.from({ length: to - from }, (_, n) => `line ${from + n}\n`).join("");

describe("BlockSplitter", () => {
  it.each<[string, string[]]>([
    ["an output that grows line by line", [lines(0, 3), lines(0, 10), lines(0, 11), lines(0, 40)]],
    ["an output that grows in the middle of a line", [lines(0, 5) + "hal", lines(0, 5) + "half a line\n" + lines(6, 30)]],
    ["an output cleared and written again", [lines(0, 30), "", lines(100, 104)]],
    ["an output replaced by one of the same length", [lines(0, 30), lines(0, 30).replace("line 3\n", "LINE 3\n")]],
  ])("%s: blocks at the first line feed past the size, joined giving the output", (_name, outputs) => {
    const splitter = new BlockSplitter(20);
    for (const output of outputs) {
      const blocks = splitter.split(output);
      expect(blocks.join("")).toBe(output);
      // Every block but the last ends at the first line feed at or after its size.
      for (const block of blocks.slice(0, -1)) {
        expect(block.endsWith("\n")).toBe(true);
        expect(block.slice(20, -1)).not.toContain("\n");
      }
      expect(blocks).toEqual(new BlockSplitter(20).split(output));
    }
  });
});
