// The one place that talks to the desktop host. Commands go out through the
// web view's message handler and come back as a promise of a reply; events come
// in through window.__DOVEX__.emit, which the host calls with a name and a
// payload, or through window.__DOVEX__.emitRuns with the events that waited
// together, each emitted by itself unless its listener takes a run of them at
// once. Everything else in the pages goes through invoke and listen.

import type { KeyMarkerChannel, KeysTakenChannel } from "./typedKeys";

export type HostReply = { ok: true; value: unknown } | { ok: false; error: string };

export interface HostMessage {
  cmd: string;
  args: Record<string, unknown>;
  window: string;
}

interface HostChannel {
  /** The reply, or its JSON text (as the desktop host hands it over). */
  postMessage(message: HostMessage): Promise<HostReply | string>;
}

/**
 * A batch of events in order, as pairs of a name and the events of that name
 * in a row: either their payloads, or what their payloads share and the one
 * string member in which they differ (a run's lines: the same run, other text).
 */
export type EventRuns = ReadonlyArray<string | readonly unknown[] | SharedPayloads>;

export interface SharedPayloads {
  /** The members every payload has, the same in each. */
  base: Record<string, unknown>;
  /** The member that comes last in each payload, a string, */
  key: string;
  /** ... its values in order, joined into one text, */
  text?: string;
  /** ... or, when the texts come apart from the runs, the length of that text within them, */
  span?: number;
  /** ... and the length of each. */
  lengths: readonly number[];
}

export interface DovexEvents {
  emit(name: string, payload: unknown): void;
  /**
   * With `texts`, each run of alike payloads has its `span` instead of its
   * `text`: the runs' texts are `texts`, one after another.
   */
  emitRuns(runs: EventRuns, texts?: string): void;
  [member: string]: unknown;
}

declare global {
  interface Window {
    webkit?: {
      messageHandlers?: {
        dovex?: HostChannel;
        dovexKeys?: KeyMarkerChannel;
        dovexKeysTaken?: KeysTakenChannel;
        dovexLayers?: { postMessage(wanted: boolean): void };
      };
    };
    __DOVEX_WINDOW__?: string;
    /** "software" when the host draws this window without a GPU. */
    __DOVEX_DRAWING__?: string;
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
  let sent: Promise<HostReply | string>;
  try {
    sent = Promise.resolve(channel.postMessage({ cmd, args, window: windowLabel() }));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
  return sent.then(
    (answer) => {
      let reply: HostReply;
      try {
        reply = (typeof answer === "string" ? JSON.parse(answer) : answer) as HostReply;
      } catch (error) {
        throw errorText(error);
      }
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

/**
 * Events in a row whose payloads are alike but for their last member, a
 * string, as the host sends a run's lines: the members they share, that
 * member's name, its values joined into one text, and the length of each.
 */
export interface PayloadRun<T> {
  base: Partial<T>;
  key: string;
  text: string;
  lengths: readonly number[];
}

/** The payloads of a run, one object each, in order. */
export function* payloadsOf<T>(run: PayloadRun<T>): Generator<T> {
  const { base, key, text, lengths } = run;
  let start = 0;
  for (const length of lengths) {
    yield { ...base, [key]: text.slice(start, start + length) } as T;
    start += length;
  }
}

type Handler = (payload: unknown) => void;
type RunHandler = (run: PayloadRun<unknown>) => void;
interface Registration {
  handler: Handler;
  onRun?: RunHandler;
}
// Each name's registrations are never changed in place: listening and
// unlistening replace the array. So an event goes to those registered when it
// was emitted, even if a handler unlistens (or listens) meanwhile, without a
// copy per event (a run's output is thousands of events a second).
const handlers = new Map<string, readonly Registration[]>();

// One broken handler must not keep an event from the others.
function call(name: string, handler: () => void): void {
  try {
    handler();
  } catch (error) {
    console.error(`Handler for "${name}" failed`, error);
  }
}

function emit(name: string, payload: unknown): void {
  const registered = handlers.get(name);
  if (!registered) return;
  for (const entry of registered) call(name, () => entry.handler(payload));
}

// Alike payloads: at once to the listeners that take runs, then one by one,
// each a payload object of its own, to the others (those listening when each
// comes). A flood of lines then costs a listener of runs no object and no
// call per line.
function emitShared(name: string, shared: SharedPayloads): void {
  const registered = handlers.get(name);
  if (!registered) return;
  const { base, key, text = "", lengths } = shared;
  const run: PayloadRun<unknown> = { base, key, text, lengths };
  for (const { onRun } of registered) {
    if (onRun) call(name, () => onRun(run));
  }
  if (registered.every((entry) => entry.onRun)) return;
  for (const payload of payloadsOf(run)) {
    for (const entry of handlers.get(name) ?? []) {
      if (!entry.onRun) call(name, () => entry.handler(payload));
    }
  }
}

// The host's batch, in the order given.
function emitRuns(runs: EventRuns, texts?: string): void {
  let textAt = 0;
  for (let at = 0; at + 1 < runs.length; at += 2) {
    const name = runs[at] as string;
    const events = runs[at + 1];
    if (Array.isArray(events)) {
      for (const payload of events) emit(name, payload);
      continue;
    }
    const shared = events as SharedPayloads;
    if (typeof texts === "string" && typeof shared.span === "number") {
      const text = texts.slice(textAt, textAt + shared.span);
      textAt += shared.span;
      emitShared(name, { base: shared.base, key: shared.key, text, lengths: shared.lengths });
    } else {
      emitShared(name, shared);
    }
  }
}

/**
 * Receives a host event. Resolves with a function that stops receiving it;
 * calling that more than once is harmless. With `onRun`, events that come as
 * a run of alike payloads reach it at once instead of `handler` one by one.
 */
export function listen<T>(
  event: string,
  handler: (payload: T) => void,
  onRun?: (run: PayloadRun<T>) => void,
): Promise<() => void> {
  // Each call is its own registration, so the same function listened twice is
  // called twice and each unlisten removes only its own.
  const entry: Registration = { handler: handler as Handler, onRun: onRun as RunHandler | undefined };
  handlers.set(event, [...(handlers.get(event) ?? []), entry]);
  return Promise.resolve(() => {
    const current = handlers.get(event);
    if (!current?.includes(entry)) return;
    const rest = current.filter((other) => other !== entry);
    if (rest.length === 0) handlers.delete(event);
    else handlers.set(event, rest);
  });
}

// The host may have defined the object before this script ran (with members of
// its own); keep it and only add the entry points.
const existing = window.__DOVEX__;
if (existing && typeof existing === "object") {
  existing.emit = emit;
  existing.emitRuns = emitRuns;
} else {
  window.__DOVEX__ = { emit, emitRuns };
}
