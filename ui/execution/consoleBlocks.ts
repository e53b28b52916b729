// A long console output as blocks that end at line feeds, so that while a run
// prints only the last block changes on the page.

export const BLOCK_SIZE = 32 * 1024;

// A slice of a string may keep the whole string it was cut from alive. A
// finished block is kept (and shown) for the rest of the run, so it gets a
// buffer of its own; otherwise every block would pin the whole output as it
// was when the block was cut, and memory would grow with the square of it.
function detached(text: string): string {
  return JSON.parse(JSON.stringify(text)) as string;
}

/**
 * Cuts a growing output into blocks. Finished blocks are cut once and reused
 * while the output only grows; an output that changed otherwise is cut again.
 */
export class BlockSplitter {
  private blocks: string[] = [];
  private covered = 0;
  private previous = "";

  constructor(private readonly size = BLOCK_SIZE) {}

  split(content: string): string[] {
    if (!content.startsWith(this.previous)) {
      this.blocks = [];
      this.covered = 0;
    }
    this.previous = content;
    let start = this.covered;
    for (;;) {
      const feed = content.indexOf("\n", start + this.size);
      if (feed === -1) break;
      this.blocks.push(detached(content.slice(start, feed + 1)));
      start = feed + 1;
    }
    this.covered = start;
    const tail = content.slice(start);
    return tail === "" ? [...this.blocks] : [...this.blocks, tail];
  }
}
