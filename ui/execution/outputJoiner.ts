import type { OutputPiece } from "./executionState";
import type { FrameBatch } from "./frameBatch";

// The host hands a page its events in batches, each batch one task of the
// page. Consecutive texts of one script's standard output (or one batch's
// output), whole lines or parts of a line, within such a task are joined into
// one piece at its end, before they wait for the next drawing of the console.
// A flood of lines then waits
// as a few large strings rather than an object and a string per line: kept
// past a collection, those would survive into the collector's old generation
// and be freed only at its next full collection, by which time the web
// process has grown by many times the text.

// A piece of output without its text: which run it belongs to.
export type OutputSource = OutputPiece extends infer P ? (P extends OutputPiece ? Omit<P, "data"> : never) : never;

export interface OutputJoiner {
  add(piece: OutputPiece): void;
  /** The texts of one source in a row, as pieces in that order (without an object per text). */
  addTexts(source: OutputSource, texts: readonly string[]): void;
  /** Hands over everything waiting now, in order (the open run included). */
  flush(): void;
}

// Appended to their console as they are, so that joining them changes nothing
// shown. Standard error is not: its lines are marked one by one, and a piece
// may end within a line.
function joinable(piece: OutputSource): boolean {
  return piece.stream !== "stderr";
}

function sameRun(first: OutputSource, next: OutputSource): boolean {
  if (first.stream === "batch" || next.stream === "batch") {
    return first.stream === "batch" && next.stream === "batch" && first.batchId === next.batchId;
  }
  return first.stream === next.stream && first.scriptId === next.scriptId;
}

/** `later` runs its function at the end of the current task (a microtask). */
export function createOutputJoiner(
  batch: FrameBatch<OutputPiece>,
  later: (run: () => void) => void = queueMicrotask,
): OutputJoiner {
  let first: OutputPiece | null = null;
  let parts: string[] = [];
  let closeAsked = false;

  const close = () => {
    if (!first) return;
    const piece = parts.length === 1 ? first : { ...first, data: parts.join("") };
    first = null;
    parts = [];
    batch.add(piece);
  };

  const add = (piece: OutputPiece) => {
    if (first && joinable(piece) && sameRun(first, piece)) {
      parts.push(piece.data);
      return;
    }
    close();
    if (!joinable(piece)) {
      batch.add(piece);
      return;
    }
    first = piece;
    parts = [piece.data];
    if (closeAsked) return;
    closeAsked = true;
    later(() => {
      closeAsked = false;
      close();
    });
  };

  return {
    add,
    addTexts(source, texts) {
      for (const text of texts) {
        if (first && joinable(source) && sameRun(first, source)) parts.push(text);
        else add({ ...source, data: text } as OutputPiece);
      }
    },
    flush() {
      close();
      batch.flush();
    },
  };
}
