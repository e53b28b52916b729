import { invoke, listen } from "./bridge";

/** An update the host's check found; the download is asked for by its `rid`. */
export interface UpdateDescriptor {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

export interface UpdateCheckOptions {
  /** Milliseconds until the manifest must have arrived. */
  timeout?: number;
  headers?: Record<string, string>;
  /** A proxy address; without one the check goes directly. */
  proxy?: string;
}

export type UpdateDownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** Asks the host whether a newer version is offered: its descriptor, or null. */
export function checkForUpdate(options: UpdateCheckOptions = {}): Promise<UpdateDescriptor | null> {
  const args: Record<string, unknown> = {};
  if (options.timeout !== undefined) args.timeout = options.timeout;
  if (options.headers !== undefined) args.headers = options.headers;
  if (options.proxy !== undefined) args.proxy = options.proxy;
  return invoke<UpdateDescriptor | null>("plugin:updater|check", args);
}

/**
 * Downloads, verifies and installs the update; `onEvent` receives the
 * download's progress while the call lasts.
 */
export async function downloadAndInstall(
  update: UpdateDescriptor,
  onEvent: (event: UpdateDownloadEvent) => void,
  options: { timeout?: number } = {},
): Promise<void> {
  const stop = await listen<UpdateDownloadEvent>("updater-download", onEvent);
  try {
    const args: Record<string, unknown> = { rid: update.rid };
    if (options.timeout !== undefined) args.timeout = options.timeout;
    await invoke<null>("plugin:updater|download_and_install", args);
  } finally {
    stop();
  }
}
