import { afterEach, describe, expect, it, vi } from "vitest";
import {
  VERSION_FILE_URL,
  classifyUpdateError,
  compareVersions,
  fetchFallbackVersion,
  progressPercent,
} from "./updateCheck";

describe("compareVersions", () => {
  it.each([
    ["v1.10.0", "1.9.9", true],
    ["1.0", "1.0.0", false],
    ["1.0.1-beta", "1.0.0", false],
    ["2.0.0-beta", "1.0.0", true],
    ["1.2.3", "1.2.3", false],
    ["1.2.3", "1.2.4", false],
    ["0.2.0", "0.1.9", true],
  ])("%s against %s is newer: %s", (a, b, newer) => {
    expect(compareVersions(a, b) > 0).toBe(newer);
  });
});

describe("classifyUpdateError", () => {
  it.each([
    ["certificate verify failed and timed out", "TlsHandshakeFailed"],
    ["SSL handshake", "TlsHandshakeFailed"],
    ["operation timed out", "ConnectionTimeout"],
    ["Timeout was reached", "ConnectionTimeout"],
    ["Could not resolve host", "DnsResolutionFailed"],
    ["the connection to the proxy failed; Connection refused", "ProxyConnectionRefused"],
    ["proxy unreachable", "NetworkError"],
    ["Connection reset by peer", "ConnectionRefused"],
    ["connection refused", "ConnectionRefused"],
    ["The update server answered 404", "NetworkError"],
  ])("%s", (message, code) => {
    expect(classifyUpdateError(message)).toBe(code);
  });
});

describe("progressPercent", () => {
  it.each([
    [1, 200, 1], // 0.5 rounds up
    [1, 3, 33],
    [2, 3, 67],
    [199, 200, 100], // 99.5
    [0, 10, 0],
  ])("%i of %i is %i%%", (received, total, percent) => {
    expect(progressPercent(received, total)).toBe(percent);
  });
});

describe("fetchFallbackVersion", () => {
  afterEach(() => vi.unstubAllGlobals());

  const answer = (status: number, body: unknown) =>
    vi.fn(() => Promise.resolve(new Response(JSON.stringify(body), { status })));

  it.each([
    [answer(200, { version: "0.2.0", download_url: "https://dl.example/x" }), { version: "0.2.0", downloadUrl: "https://dl.example/x" }],
    [answer(200, { version: "0.2.0" }), { version: "0.2.0", downloadUrl: "default" }],
    // The file is unsigned: only an https: address is handed to the opener.
    [answer(200, { version: "0.2.0", download_url: "javascript:alert(1)" }), { version: "0.2.0", downloadUrl: "default" }],
    [answer(200, { version: "0.2.0", download_url: "file:///etc/passwd" }), { version: "0.2.0", downloadUrl: "default" }],
    [answer(200, { version: "0.2.0", download_url: "http://dl.example/x" }), { version: "0.2.0", downloadUrl: "default" }],
    [answer(200, { version: "0.1.0" }), null],
    [answer(200, { version: "" }), null],
    [answer(404, { version: "0.2.0" }), null],
    [vi.fn(() => Promise.reject(new TypeError("network"))), null],
  ])("answer %#", async (fetcher, expected) => {
    vi.stubGlobal("fetch", fetcher);
    await expect(fetchFallbackVersion("default", () => Promise.resolve("0.1.0"))).resolves.toEqual(expected);
    expect(fetcher).toHaveBeenCalledWith(VERSION_FILE_URL, expect.anything());
  });
});
