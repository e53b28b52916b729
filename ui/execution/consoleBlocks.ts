// A console's output as an append-only list of finished blocks and a tail.
// Appending costs what is appended: finished blocks are never cut, copied or
// joined again, so a run printing a million lines does not rebuild its whole
// output on every frame. The whole text is joined only when asked for.

/** A finished block ends at the first line feed once it holds this many lines... */
export const BLOCK_LINES = 200;
/** ...or this many characters, whichever comes first. */
export const BLOCK_CHARS = 16 * 1024;

export interface ConsoleBlock {
  readonly text: string;
  /** Its line feeds. */
  readonly lines: number;
}

// A slice of a string may keep the whole string it was cut from alive. A
// block cut from within one appended text shares that text's buffer: the
// text's other blocks keep it anyway, and a flood of output is then kept
// once, not copied a second time (the copy would be garbage the collector
// lets pile up). What joins the tail before it to a text, and a tail cut
// from a text that gave blocks, gets a buffer of its own, so no text is
// pinned by a small part of it. Slicing a joined string makes the engine
// write the join out in one new buffer, which the slice then shares with
// nothing else: one copy.
function detached(text: string): string {
  return (" " + text).slice(1);
}

/**
 * One version of a console's output, never changed once made: `append`
 * answers a new version. Versions share their finished blocks: the list is
 * one array that later versions extend, each version seeing only its first
 * `blockCount` entries, so an append never copies the blocks before it.
 */
export class ConsoleOutput {
  private constructor(
    private readonly shared: ConsoleBlock[],
    readonly blockCount: number,
    /** The text after the last finished block: no more than one block's worth. */
    readonly tail: string,
    readonly tailLines: number,
    readonly length: number,
    /** The last text ended with a carriage return: the next one may start the line again. */
    readonly returnPending: boolean,
    private readonly limits: { lines: number; chars: number },
  ) {}

  static empty(lines = BLOCK_LINES, chars = BLOCK_CHARS): ConsoleOutput {
    return new ConsoleOutput([], 0, "", 0, 0, false, { lines, chars });
  }

  block(index: number): ConsoleBlock {
    if (index < 0 || index >= this.blockCount) throw new RangeError(`no block ${index}`);
    return this.shared[index] as ConsoleBlock;
  }

  get lines(): number {
    let count = this.tailLines;
    for (let at = 0; at < this.blockCount; at++) count += (this.shared[at] as ConsoleBlock).lines;
    return count;
  }

  append(text: string): ConsoleOutput {
    return this.appendAll([text]);
  }

  /**
   * The texts appended in order: the same as appending them one by one. A
   * carriage return starts its line again, as a terminal shows a progress bar:
   * what follows it replaces the line, so the line shows its last state. One
   * right before a line feed ends nothing, and one at the end of a text waits
   * for the next text to tell which it is.
   */
  appendAll(texts: readonly string[]): ConsoleOutput {
    if (texts.every((text) => text === "")) return this;
    // Another version already extended the shared list past this one: branch off.
    const blocks = this.shared.length === this.blockCount ? this.shared : this.shared.slice(0, this.blockCount);
    let pending = this.tail;
    let pendingLines = this.tailLines;
    let length = this.length;
    let returned = this.returnPending;
    const add = (text: string) => {
      length += text.length;
      let start = 0;
      for (let feed = text.indexOf("\n"); feed !== -1; feed = text.indexOf("\n", feed + 1)) {
        pendingLines++;
        const size = pending.length + feed + 1 - start;
        if (pendingLines < this.limits.lines && size < this.limits.chars) continue;
        const own = text.slice(start, feed + 1);
        blocks.push({ text: pending === "" ? own : detached(pending + own), lines: pendingLines });
        pending = "";
        pendingLines = 0;
        start = feed + 1;
      }
      pending = start === 0 ? pending + text : detached(text.slice(start));
    };
    // The open line is always in the tail: blocks end at line feeds.
    const restartLine = () => {
      const lineStart = pending.lastIndexOf("\n") + 1;
      length -= pending.length - lineStart;
      pending = pending.slice(0, lineStart);
    };
    for (const text of texts) {
      if (text === "") continue;
      if (returned && !text.startsWith("\n")) restartLine();
      returned = false;
      let from = 0;
      for (let at = text.indexOf("\r"); at !== -1; at = text.indexOf("\r", from)) {
        if (at > from) add(text.slice(from, at));
        from = at + 1;
        if (from === text.length) returned = true;
        else if (text[from] !== "\n") restartLine();
      }
      if (from < text.length) add(from === 0 ? text : text.slice(from));
    }
    return new ConsoleOutput(blocks, blocks.length, pending, pendingLines, length, returned, this.limits);
  }

  /**
   * How many leading finished blocks this version has in common with `other`.
   * A block is made once, at its place, and versions that hold it share every
   * block before it: the blocks alike are a prefix, found by halving.
   */
  sharedBlocks(other: ConsoleOutput): number {
    let low = 0;
    let high = Math.min(this.blockCount, other.blockCount);
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.shared[middle - 1] === other.shared[middle - 1]) low = middle;
      else high = middle - 1;
    }
    return low;
  }

  /** Whether any block (or the tail) passes the test: for searches that never span a line feed. */
  someBlock(test: (text: string) => boolean): boolean {
    for (let at = 0; at < this.blockCount; at++) if (test((this.shared[at] as ConsoleBlock).text)) return true;
    return this.tail !== "" && test(this.tail);
  }

  /** The whole text, joined on demand. */
  toString(): string {
    const parts: string[] = [];
    for (let at = 0; at < this.blockCount; at++) parts.push((this.shared[at] as ConsoleBlock).text);
    parts.push(this.tail);
    return parts.join("");
  }
}
