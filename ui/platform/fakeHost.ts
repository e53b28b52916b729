// A stand-in for the desktop host's side of the channel, for tests.
import { vi } from "vitest";
import type { HostMessage, HostReply } from "./bridge";

export type FakeAnswer = (message: HostMessage) => HostReply | string | Promise<HostReply | string>;

/** Installs a message handler that answers with `answer` and records every message. */
export function installFakeHost(answer: FakeAnswer = () => ({ ok: true, value: null })) {
  const postMessage = vi.fn((message: HostMessage) => Promise.resolve(answer(message)));
  window.webkit = { messageHandlers: { dovex: { postMessage } } };
  return postMessage;
}

export function removeFakeHost(): void {
  delete window.webkit;
  delete window.__DOVEX_WINDOW__;
}

/** Delivers an event the way the host does. */
export function hostEmit(name: string, payload: unknown): void {
  window.__DOVEX__?.emit(name, payload);
}

/** Strings as the host sends those of alike payloads in a batch: one text and each one's length. */
export function joined(values: readonly string[]): { text: string; lengths: number[] } {
  return { text: values.join(""), lengths: values.map((value) => value.length) };
}

/**
 * The desktop's hand-over of keys, for tests: keys typed are queued until
 * `deliver` hands them to the page in order, each a keydown on the window,
 * and a marker the page asks for (dovexKeys) joins the queue behind them.
 * `taken` records what the page told the host (dovexKeysTaken).
 */
export function installFakeKeyHost(answer: boolean = true) {
  const queue: string[] = [];
  const taken: number[] = [];
  const markers: number[] = [];
  const channels = {
    dovexKeys: {
      postMessage: vi.fn((marker: number) => {
        markers.push(marker);
        if (answer) queue.push(String.fromCharCode(0xe000 + marker));
        return Promise.resolve(answer);
      }),
    },
    dovexKeysTaken: { postMessage: vi.fn((marker: number) => void taken.push(marker)) },
  };
  const handlers = window.webkit?.messageHandlers ?? {};
  window.webkit = { messageHandlers: { ...handlers, ...channels } };
  return {
    markers,
    taken,
    type(...keys: string[]) {
      queue.push(...keys);
    },
    /** Hands the next `count` keys (all by default) to the page. */
    deliver(count = queue.length) {
      for (const key of queue.splice(0, count)) {
        window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
      }
    },
    waiting: () => queue.length,
  };
}
