// The one place that talks to the desktop host. Commands go out through the
// web view's message handler and come back as a promise of a reply; events come
// in through window.__DOVEX__.emit, which the host calls with a name and a
// payload, or through window.__DOVEX__.emitAll with the events that waited
// for one frame, each still emitted by itself. Everything else in the pages
// goes through invoke and listen.

export type HostReply = { ok: true; value: unknown } | { ok: false; error: string };

export interface HostMessage {
  cmd: string;
  args: Record<string, unknown>;
  window: string;
}

interface HostChannel {
  postMessage(message: HostMessage): Promise<HostReply>;
}

export interface DovexEvents {
  emit(name: string, payload: unknown): void;
  emitAll(events: ReadonlyArray<readonly [string, unknown]>): void;
  [member: string]: unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { dovex?: HostChannel } };
    __DOVEX_WINDOW__?: string;
    __DOVEX__?: DovexEvents;
  }
}

export const HOST_MISSING = "Dovex host is not available";

/** This window's label as the host named it; the first window is "main". */
export function windowLabel(): string {
  const label = window.__DOVEX_WINDOW__;
  return typeof label === "string" && label !== "" ? label : "main";
}

/**
 * Calls a host command. Resolves with the command's value; rejects with the
 * host's error text as a bare string, which pages show or match as it is.
 */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const channel = window.webkit?.messageHandlers?.dovex;
  if (!channel) return Promise.reject(HOST_MISSING);
  let sent: Promise<HostReply>;
  try {
    sent = Promise.resolve(channel.postMessage({ cmd, args, window: windowLabel() }));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
  return sent.then(
    (reply) => {
      if (reply?.ok === true) return reply.value as T;
      throw typeof reply?.error === "string" ? reply.error : errorText(reply);
    },
    (error: unknown) => {
      throw errorText(error);
    },
  );
}

// A failure of the channel itself (not a command's own error) still reaches the
// caller as text, so every rejection from invoke has the same shape.
function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<{ handler: Handler }>>();

function emit(name: string, payload: unknown): void {
  const registered = handlers.get(name);
  if (!registered) return;
  // A copy, so handlers that unlisten (or listen) while being called do not
  // change who receives this event.
  for (const entry of [...registered]) {
    try {
      entry.handler(payload);
    } catch (error) {
      // One broken handler must not keep the event from the others.
      console.error(`Handler for "${name}" failed`, error);
    }
  }
}

// The host's batch: every event is emitted by itself, in the order given.
function emitAll(events: ReadonlyArray<readonly [string, unknown]>): void {
  for (const [name, payload] of events) emit(name, payload);
}

/**
 * Receives a host event. Resolves with a function that stops receiving it;
 * calling that more than once is harmless.
 */
export function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  // Each call is its own registration, so the same function listened twice is
  // called twice and each unlisten removes only its own.
  const entry = { handler: handler as Handler };
  let registered = handlers.get(event);
  if (!registered) {
    registered = new Set();
    handlers.set(event, registered);
  }
  registered.add(entry);
  return Promise.resolve(() => {
    const current = handlers.get(event);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) handlers.delete(event);
  });
}

// The host may have defined the object before this script ran (with members of
// its own); keep it and only add the entry points.
const existing = window.__DOVEX__;
if (existing && typeof existing === "object") {
  existing.emit = emit;
  existing.emitAll = emitAll;
} else {
  window.__DOVEX__ = { emit, emitAll };
}
