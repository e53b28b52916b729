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
