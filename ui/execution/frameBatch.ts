// Collects items (lines of output) and hands them over together once per
// animation frame, so a run printing thousands of lines a second costs the
// page one state change and one render per frame instead of one per line.

/** Asks for `run` to be called soon; answers a function that cancels the request. */
export type FrameScheduler = (run: () => void) => () => void;

// Frames stop while the window is hidden (the main window in the tray); the
// timer then takes over, so lines do not pile up unapplied.
const HIDDEN_FALLBACK_MS = 200;

export const nextFrame: FrameScheduler = (run) => {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    run();
  };
  const frame = requestAnimationFrame(once);
  const timer = setTimeout(once, HIDDEN_FALLBACK_MS);
  return () => {
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
};

export interface FrameBatch<T> {
  /** Keeps an item for the next frame. */
  add(item: T): void;
  /** Hands over what is kept now, in order (before anything that must come after it). */
  flush(): void;
  /** Drops what is kept and the frame asked for. */
  cancel(): void;
  /** The user pressed a button or a key: a hand-over by frame waits out `inputHold`. */
  input(): void;
}

/**
 * `spacing` (ms) holds hand-overs by frame at least that far apart: what
 * comes meanwhile waits and goes together. A single line still shows at the
 * next frame; a flood of them is drawn a few times a second instead of every
 * frame, which leaves the frames between free for the user's clicks.
 *
 * `inputHold` (ms) after the user's input, a hand-over by frame waits, so
 * that the frame that answers the click or key does not also lay out and
 * paint the lines that came meanwhile. While the user works during a flood,
 * the lines are then drawn less often, which leaves the page more of its time
 * for taking them in. A hand-over is never held past twice `spacing` after
 * the last one, so input that goes on (a key kept down) still lets the lines
 * show; and a line that comes after a quiet spell shows at the next frame,
 * input or not.
 */
export function createFrameBatch<T>(
  apply: (items: T[]) => void,
  schedule: FrameScheduler = nextFrame,
  spacing = 0,
  now: () => number = () => performance.now(),
  inputHold = 0,
): FrameBatch<T> {
  let items: T[] = [];
  let cancelPending: (() => void) | null = null;
  let appliedAt = -Infinity;
  let heldUntil = -Infinity;
  const flush = () => {
    cancelPending?.();
    cancelPending = null;
    if (items.length === 0) return;
    const taken = items;
    items = [];
    appliedAt = now();
    apply(taken);
  };
  const request = () => {
    const due = Math.max(appliedAt + spacing, Math.min(heldUntil, appliedAt + 2 * spacing));
    const wait = due - now();
    if (wait <= 0) return schedule(flush);
    let cancelFrame: (() => void) | null = null;
    const timer = setTimeout(() => (cancelFrame = schedule(flush)), wait);
    return () => {
      clearTimeout(timer);
      cancelFrame?.();
    };
  };
  return {
    add(item) {
      items.push(item);
      cancelPending ??= request();
    },
    flush,
    cancel() {
      cancelPending?.();
      cancelPending = null;
      items = [];
    },
    input() {
      if (inputHold <= 0) return;
      heldUntil = now() + inputHold;
      if (!cancelPending) return;
      cancelPending();
      cancelPending = request();
    },
  };
}
