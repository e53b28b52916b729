import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { diagnoseUpdateConnection, resolveUpdateProxy } from "../api";
import {
  appVersion,
  checkForUpdate,
  downloadAndInstall,
  openUrl,
  restartApp,
  type UpdateDescriptor,
} from "../platform";
import {
  DOWNLOAD_PAGE_URLS,
  FIRST_CHECK_DELAY_MS,
  NETWORK_HELP_URLS,
  UPDATE_CHECK_TIMEOUT_MS,
  UPDATE_DOWNLOAD_TIMEOUT_MS,
  UPDATE_ENDPOINT,
  UPDATER_USER_AGENT,
  classifyUpdateError,
  failureMessage,
  fetchFallbackVersion,
  pageLanguage,
  progressPercent,
} from "./updateCheck";

export interface UpdateState {
  available: boolean;
  version: string | null;
  downloading: boolean;
  progress: number;
  downloaded: boolean;
  dismissed: boolean;
  checkErrorCode: string | null;
  checkFailed: boolean;
  downloadErrorCode: string | null;
  fallbackOnly: boolean;
  fallbackDownloadUrl: string | null;
}

export const INITIAL_UPDATE_STATE: UpdateState = {
  available: false,
  version: null,
  downloading: false,
  progress: 0,
  downloaded: false,
  dismissed: false,
  checkErrorCode: null,
  checkFailed: false,
  downloadErrorCode: null,
  fallbackOnly: false,
  fallbackDownloadUrl: null,
};

interface CheckOutcome {
  result: UpdateDescriptor | null;
  errorCode: string | null;
}

async function proxyForUpdates(): Promise<string | null> {
  try {
    const proxy = await resolveUpdateProxy(UPDATE_ENDPOINT);
    return typeof proxy === "string" && proxy !== "" ? proxy : null;
  } catch {
    return null;
  }
}

async function checkWithFallbacks(proxy: string | null): Promise<CheckOutcome> {
  const options = { timeout: UPDATE_CHECK_TIMEOUT_MS, headers: { "User-Agent": UPDATER_USER_AGENT } };
  try {
    return { result: await checkForUpdate(proxy ? { ...options, proxy } : options), errorCode: null };
  } catch (first) {
    if (!proxy) return { result: null, errorCode: classifyUpdateError(failureMessage(first)) };
  }
  try {
    return { result: await checkForUpdate(options), errorCode: null };
  } catch (second) {
    const fromMessage = classifyUpdateError(failureMessage(second));
    try {
      const diagnosis = await diagnoseUpdateConnection();
      return { result: null, errorCode: diagnosis?.error_code ?? fromMessage };
    } catch {
      return { result: null, errorCode: fromMessage };
    }
  }
}

function openAddress(address: string): void {
  openUrl(address).catch(() => {
    window.open(address, "_blank");
  });
}

/** The main window's update check, run once when `enabled` turns true. */
export function useUpdateCheck(enabled = true, delay = FIRST_CHECK_DELAY_MS) {
  const { i18n } = useTranslation();
  const [state, setState] = useState<UpdateState>(INITIAL_UPDATE_STATE);
  const descriptor = useRef<UpdateDescriptor | null>(null);
  const language = pageLanguage(i18n.language);

  useEffect(() => {
    if (!enabled) return;
    let cancelled = false;
    const timer = setTimeout(() => {
      void (async () => {
        const failed = async (errorCode: string) => {
          const fallback = await fetchFallbackVersion(DOWNLOAD_PAGE_URLS[language], appVersion);
          if (cancelled) return;
          setState((s) =>
            fallback
              ? { ...s, available: true, version: fallback.version, fallbackOnly: true,
                  fallbackDownloadUrl: fallback.downloadUrl, checkFailed: false, checkErrorCode: errorCode }
              : { ...s, checkFailed: true, checkErrorCode: errorCode },
          );
        };
        try {
          const proxy = await proxyForUpdates();
          if (cancelled) return;
          const { result, errorCode } = await checkWithFallbacks(proxy);
          if (cancelled) return;
          if (errorCode) return await failed(errorCode);
          if (!result) return;
          descriptor.current = result;
          setState((s) => ({ ...s, available: true, version: result.version, checkFailed: false,
                                    checkErrorCode: null }));
        } catch (error) {
          if (!cancelled) await failed(classifyUpdateError(failureMessage(error)));
        }
      })();
    }, delay);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
    // The language is read when the check runs; a change later does not rerun it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, delay]);

  const downloadAndInstallUpdate = useCallback(async () => {
    const update = descriptor.current;
    if (!update) return;
    setState((s) => ({ ...s, downloading: true, progress: 0, downloaded: false, downloadErrorCode: null }));
    let total = 0;
    let received = 0;
    try {
      await downloadAndInstall(
        update,
        (event) => {
          if (event.event === "Started" && event.data.contentLength) total = event.data.contentLength;
          if (event.event === "Progress") {
            received += event.data.chunkLength;
            if (total > 0) setState((s) => ({ ...s, progress: progressPercent(received, total) }));
          }
          if (event.event === "Finished") {
            setState((s) => ({ ...s, downloading: false, downloaded: true, progress: 100 }));
          }
        },
        { timeout: UPDATE_DOWNLOAD_TIMEOUT_MS },
      );
    } catch (error) {
      setState((s) => ({ ...s, downloading: false,
                         downloadErrorCode: classifyUpdateError(failureMessage(error)) }));
    }
  }, []);

  const relaunch = useCallback(() => void restartApp().catch(() => undefined), []);
  const dismiss = useCallback(() => setState((s) => ({ ...s, dismissed: true })), []);
  const openReleasePage = useCallback(
    () => openAddress(state.fallbackDownloadUrl ?? DOWNLOAD_PAGE_URLS[language]),
    [state.fallbackDownloadUrl, language],
  );
  const openNetworkHelp = useCallback(() => openAddress(NETWORK_HELP_URLS[language]), [language]);

  return {
    ...state,
    downloadAndInstall: downloadAndInstallUpdate,
    relaunch,
    dismiss,
    openReleasePage,
    openNetworkHelp,
  };
}
