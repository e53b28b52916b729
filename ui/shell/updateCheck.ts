// The update check's pure parts: its constants, the page's own classification
// of failure messages, version comparison, progress and the maker's version
// file (used when the regular check fails).

import i18next from "i18next";
import type { TextKey } from "../i18n";
import { makerPage } from "./makerSite";

export const UPDATE_CHECK_TIMEOUT_MS = 30000;
export const UPDATE_DOWNLOAD_TIMEOUT_MS = 300000;
export const VERSION_FILE_TIMEOUT_MS = 15000;
export const FIRST_CHECK_DELAY_MS = 3000;
export const UPDATER_USER_AGENT = "Dovex-Updater/1.0";

// The update manifest's address whose proxy is asked for: the core's build
// setting's placeholder on the reserved ".invalid" domain.
export const UPDATE_ENDPOINT = "https://updates.dovex.invalid/latest.json";
export const DOWNLOAD_PAGE_URLS = { en: makerPage("/en/download/"), ja: makerPage("/ja/download/") };
export const NETWORK_HELP_URLS = {
  en: makerPage("/en/corporate-network/"),
  ja: makerPage("/ja/corporate-network/"),
};
export const VERSION_FILE_URL = makerPage("/version.json");

export type UpdateErrorCode =
  | "TlsHandshakeFailed"
  | "ConnectionTimeout"
  | "DnsResolutionFailed"
  | "ProxyConnectionRefused"
  | "ConnectionRefused"
  | "HttpError"
  | "InvalidResponse"
  | "NetworkError";

export const UPDATE_ERROR_KEYS: Record<UpdateErrorCode, TextKey> = {
  TlsHandshakeFailed: "updateError.tlsHandshakeFailed",
  ConnectionTimeout: "updateError.connectionTimeout",
  DnsResolutionFailed: "updateError.dnsResolutionFailed",
  ProxyConnectionRefused: "updateError.proxyConnectionRefused",
  ConnectionRefused: "updateError.connectionRefused",
  HttpError: "updateError.httpError",
  InvalidResponse: "updateError.invalidResponse",
  NetworkError: "updateError.networkError",
};

export const NETWORK_HELP_CODES: readonly string[] = [
  "TlsHandshakeFailed",
  "ProxyConnectionRefused",
  "ConnectionRefused",
  "HttpError",
];

/** The interface language's pages: Japanese for "ja…", English otherwise. */
export function pageLanguage(language: string | undefined): "en" | "ja" {
  return language?.startsWith("ja") ? "ja" : "en";
}

/** The message of a failure: an error's message, otherwise its text form. */
export function failureMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function classifyUpdateError(message: string): UpdateErrorCode {
  const text = message.toLowerCase();
  const has = (...words: string[]) => words.some((word) => text.includes(word));
  if (has("tls", "ssl", "certificate", "handshake")) return "TlsHandshakeFailed";
  if (has("timeout", "timed out")) return "ConnectionTimeout";
  if (has("dns", "resolve", "getaddrinfo")) return "DnsResolutionFailed";
  if (has("proxy") && has("refused")) return "ProxyConnectionRefused";
  if (has("refused", "reset")) return "ConnectionRefused";
  return "NetworkError";
}

/**
 * Positive when a is the later version. Pieces that are not numbers make the
 * answer NaN (never "later") at the first position where they meet.
 */
export function compareVersions(a: string, b: string): number {
  const pieces = (text: string) => text.replace(/^v/, "").split(".").map(Number);
  const left = pieces(a);
  const right = pieces(b);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const x = left[i] ?? 0;
    const y = right[i] ?? 0;
    if (Number.isNaN(x) || Number.isNaN(y)) return NaN;
    if (x !== y) return x - y;
  }
  return 0;
}

/** Received of total as a whole percentage, halves upward. */
export function progressPercent(received: number, total: number): number {
  return Math.floor((received / total) * 100 + 0.5);
}

export interface FallbackVersion {
  version: string;
  downloadUrl: string;
}

/**
 * The maker's version file, when it names a version newer than the program's;
 * null on any failure. Only an https: download address is taken from it: the
 * file is unsigned, and anything else would be handed to the opener.
 */
export async function fetchFallbackVersion(
  defaultDownloadUrl: string,
  appVersion: () => Promise<string>,
): Promise<FallbackVersion | null> {
  try {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), VERSION_FILE_TIMEOUT_MS);
    let response: Response;
    try {
      response = await fetch(VERSION_FILE_URL, { signal: controller.signal });
    } finally {
      clearTimeout(timer);
    }
    if (response.status < 200 || response.status > 299) return null;
    const file = (await response.json()) as { version?: unknown; download_url?: unknown };
    if (typeof file.version !== "string" || file.version === "") return null;
    if (!(compareVersions(file.version, await appVersion()) > 0)) return null;
    const named = typeof file.download_url === "string" ? file.download_url : "";
    return { version: file.version, downloadUrl: isHttps(named) ? named : defaultDownloadUrl };
  } catch {
    return null;
  }
}

function isHttps(address: string): boolean {
  try {
    return new URL(address).protocol === "https:";
  } catch {
    return false;
  }
}

/** The fixed text of an error code; unknown or missing codes get the general one. */
export function updateErrorText(code: string | null): string {
  const key = code !== null && Object.hasOwn(UPDATE_ERROR_KEYS, code)
    ? UPDATE_ERROR_KEYS[code as UpdateErrorCode]
    : "updateError.checkFailed";
  return i18next.t(key);
}
