// The desktop's web view hands the page one key at a time, each once the page
// has taken the one before, while a click reaches the page at once: a click
// on Back a moment after fast typing came before the last keys did. The host
// keeps the order with markers, keys of its own that it puts behind the keys
// typed so far: it holds a click back behind one until the page reports it
// taken, and the page asks for one itself before it stores or runs what was
// typed for a reason that is no click; once the marker arrives, so has every
// key typed before it.

/** The markers are characters of Unicode's private use area that no keyboard types. */
const FIRST_MARKER = 0xe000;
const MARKERS = 0x1000;
/** The page's own markers; the host's are the ones above. */
const PAGE_MARKERS = 0x800;
/** How often the page tells the host that it goes on taking keys, at most. */
const PROGRESS_EVERY_MS = 200;

/**
 * How long a wait for the keys goes on while none arrives: the marker was
 * lost (the page was loaded again meanwhile), and what was taken is all
 * there is. While keys arrive, however slowly, the wait goes on.
 */
export const KEYS_QUIET_LIMIT_MS = 3000;

/** The host's side: sends the marker with this number behind the keys; answers whether it did. */
export interface KeyMarkerChannel {
  postMessage(marker: number): Promise<unknown>;
}

/** The host's side: told each marker taken (its number), and now and then that keys are (-1). */
export interface KeysTakenChannel {
  postMessage(marker: number): void;
}

let nextMarker = 0;
const waiting = new Map<number, () => void>();
let lastKeyAt = 0;
let progressToldAt = -Infinity;

function tellHost(marker: number): void {
  try {
    window.webkit?.messageHandlers?.dovexKeysTaken?.postMessage(marker);
  } catch {
    // Without the host's side the order is the web view's own.
  }
}

function markerOf(event: KeyboardEvent): number | null {
  if (event.key.length !== 1) return null;
  const marker = event.key.charCodeAt(0) - FIRST_MARKER;
  return marker >= 0 && marker < MARKERS ? marker : null;
}

// On the window, before any listener of the page's own: a marker is never
// typed into anything.
function onKey(event: KeyboardEvent): void {
  lastKeyAt = performance.now();
  const marker = event.type === "keydown" ? markerOf(event) : null;
  if (marker === null) {
    // A click held behind the keys waits as long as they keep coming.
    if (lastKeyAt - progressToldAt >= PROGRESS_EVERY_MS) {
      progressToldAt = lastKeyAt;
      tellHost(-1);
    }
    return;
  }
  event.preventDefault();
  event.stopImmediatePropagation();
  tellHost(marker);
  waiting.get(marker)?.();
}
window.addEventListener("keydown", onKey, true);
window.addEventListener("keyup", onKey, true);

/**
 * Resolves once every key the user typed before the call has reached the
 * page (and so what it typed is in the page's state), or at once where the
 * host hands keys over in order anyway.
 */
export function typedKeysArrived(): Promise<void> {
  const channel = window.webkit?.messageHandlers?.dovexKeys;
  if (!channel) return Promise.resolve();
  const marker = nextMarker;
  nextMarker = (nextMarker + 1) % PAGE_MARKERS;
  const asked = performance.now();
  return new Promise<void>((resolve) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const finish = () => {
      clearTimeout(timer);
      if (waiting.get(marker) === finish) waiting.delete(marker);
      resolve();
    };
    const watch = () => {
      const quietFor = performance.now() - Math.max(asked, lastKeyAt);
      if (quietFor >= KEYS_QUIET_LIMIT_MS) finish();
      else timer = setTimeout(watch, KEYS_QUIET_LIMIT_MS - quietFor);
    };
    waiting.set(marker, finish);
    watch();
    let sent: Promise<unknown>;
    try {
      sent = Promise.resolve(channel.postMessage(marker));
    } catch {
      sent = Promise.resolve(false);
    }
    sent.then(
      (marked) => {
        if (marked !== true) finish();
      },
      () => finish(),
    );
  });
}
