import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initCatalogue } from "../i18n";
import type { HostMessage, HostReply } from "../platform/bridge";
import { hostEmit, installFakeHost, removeFakeHost } from "../platform/fakeHost";
import { DOWNLOAD_PAGE_URLS, UPDATE_ENDPOINT } from "./updateCheck";
import { INITIAL_UPDATE_STATE, useUpdateCheck } from "./useUpdateCheck";

const offer = { rid: 1, currentVersion: "0.1.0", version: "0.2.0", date: null, body: null };
const ok = (value: unknown): HostReply => ({ ok: true, value });
const failure = (error: string): HostReply => ({ ok: false, error });

interface Scenario {
  name: string;
  enabled?: boolean;
  proxy: string | null;
  checks: HostReply[]; // the answers of the successive checks
  diagnosis?: HostReply;
  versionFile?: unknown; // the version file's JSON; none: the request fails
  expected: Partial<typeof INITIAL_UPDATE_STATE>;
  calls: string[];
}

const scenarios: Scenario[] = [
  {
    name: "an offered update",
    proxy: null,
    checks: [ok(offer)],
    expected: { available: true, version: "0.2.0" },
    calls: ["resolve_update_proxy", "plugin:updater|check"],
  },
  {
    name: "nothing newer",
    proxy: null,
    checks: [ok(null)],
    expected: {},
    calls: ["resolve_update_proxy", "plugin:updater|check"],
  },
  {
    name: "no proxy and a failing check: no second check, no diagnosis",
    proxy: null,
    checks: [failure("Timeout was reached")],
    expected: { checkFailed: true, checkErrorCode: "ConnectionTimeout" },
    calls: ["resolve_update_proxy", "plugin:updater|check"],
  },
  {
    name: "the check through the proxy fails, the direct one offers",
    proxy: "http://proxy.test:3128",
    checks: [failure("Couldn't connect to server"), ok(offer)],
    expected: { available: true, version: "0.2.0", checkErrorCode: null },
    calls: ["resolve_update_proxy", "plugin:updater|check", "plugin:updater|check"],
  },
  {
    name: "both fail and the diagnosis names no code: the second message decides",
    proxy: "http://proxy.test:3128",
    checks: [failure("first"), failure("Connection refused")],
    diagnosis: ok({ proxy_used: true, tls_ok: true, http_status: 200, error_code: null }),
    expected: { checkFailed: true, checkErrorCode: "ConnectionRefused" },
    calls: ["resolve_update_proxy", "plugin:updater|check", "plugin:updater|check",
            "diagnose_update_connection"],
  },
  {
    name: "both fail and the diagnosis names the code",
    proxy: "http://proxy.test:3128",
    checks: [failure("first"), failure("second")],
    diagnosis: ok({ proxy_used: true, tls_ok: true, http_status: 403, error_code: "HttpError" }),
    expected: { checkFailed: true, checkErrorCode: "HttpError" },
    calls: ["resolve_update_proxy", "plugin:updater|check", "plugin:updater|check",
            "diagnose_update_connection"],
  },
  {
    name: "the check fails and the version file names a newer version",
    proxy: null,
    checks: [failure("certificate problem")],
    versionFile: { version: "0.3.0" },
    expected: { available: true, version: "0.3.0", fallbackOnly: true, checkFailed: false,
                checkErrorCode: "TlsHandshakeFailed", fallbackDownloadUrl: DOWNLOAD_PAGE_URLS.en },
    calls: ["resolve_update_proxy", "plugin:updater|check", "plugin:app|version"],
  },
  {
    name: "the check fails and the version file names the same version",
    proxy: null,
    checks: [failure("reset")],
    versionFile: { version: "0.1.0" },
    expected: { checkFailed: true, checkErrorCode: "ConnectionRefused", available: false },
    calls: ["resolve_update_proxy", "plugin:updater|check", "plugin:app|version"],
  },
  {
    name: "not enabled: nothing runs",
    enabled: false,
    proxy: null,
    checks: [ok(offer)],
    expected: {},
    calls: [],
  },
];

let messages: HostMessage[] = [];

function install(scenario: Pick<Scenario, "proxy" | "checks" | "diagnosis">) {
  let check = 0;
  installFakeHost((message) => {
    messages.push(message);
    switch (message.cmd) {
      case "resolve_update_proxy":
        return ok(scenario.proxy);
      case "plugin:updater|check":
        return scenario.checks[check++] ?? failure("no more checks");
      case "diagnose_update_connection":
        return scenario.diagnosis ?? failure("no diagnosis");
      case "plugin:app|version":
        return ok("0.1.0");
      default:
        return ok(null);
    }
  });
}

beforeAll(() => {
  initCatalogue("en");
});

beforeEach(() => {
  vi.useFakeTimers();
  messages = [];
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeFakeHost();
});

describe("useUpdateCheck", () => {
  it.each(scenarios)("$name", async (scenario) => {
    install(scenario);
    vi.stubGlobal(
      "fetch",
      vi.fn(() =>
        scenario.versionFile === undefined
          ? Promise.reject(new TypeError("offline"))
          : Promise.resolve(new Response(JSON.stringify(scenario.versionFile))),
      ),
    );
    const hook = renderHook(() => useUpdateCheck(scenario.enabled ?? true));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2999);
    });
    expect(messages).toEqual([]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    const { downloadAndInstall, relaunch, dismiss, openReleasePage, openNetworkHelp, ...state } =
      hook.result.current;
    void [downloadAndInstall, relaunch, dismiss, openReleasePage, openNetworkHelp];
    expect(state).toEqual({ ...INITIAL_UPDATE_STATE, ...scenario.expected });
    expect(messages.map((m) => m.cmd)).toEqual(scenario.calls);
    if (scenario.calls.length > 0) {
      expect(messages[0]?.args).toEqual({ url: UPDATE_ENDPOINT });
      const checks = messages.filter((m) => m.cmd === "plugin:updater|check");
      expect(checks[0]?.args).toEqual({
        timeout: 30000,
        headers: { "User-Agent": "Dovex-Updater/1.0" },
        ...(scenario.proxy ? { proxy: scenario.proxy } : {}),
      });
      if (checks[1]) expect(checks[1].args).not.toHaveProperty("proxy");
    }
  });

  it("drops the outcome when the check is switched off while it runs", async () => {
    let answerCheck: (reply: HostReply) => void = () => {};
    installFakeHost((message) => {
      messages.push(message);
      if (message.cmd === "plugin:updater|check") {
        return new Promise<HostReply>((resolve) => (answerCheck = resolve));
      }
      return ok(null);
    });
    const hook = renderHook(({ enabled }) => useUpdateCheck(enabled), { initialProps: { enabled: true } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    hook.rerender({ enabled: false });
    await act(async () => {
      answerCheck(ok(offer));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(hook.result.current.available).toBe(false);
  });

  it.each([
    ["with a length", 200, [1, 100, 99], [1, 51, 100, 100]],
    ["without a length", undefined, [50, 50], [0, 0, 100]],
  ])("download progress %s", async (_name, contentLength, chunks, seen) => {
    let answerDownload: (reply: HostReply) => void = () => {};
    const answer = installFakeHost((message) => {
      if (message.cmd === "plugin:updater|download_and_install") {
        return new Promise<HostReply>((resolve) => (answerDownload = resolve));
      }
      return message.cmd === "plugin:updater|check" ? ok(offer) : ok(null);
    });
    const hook = renderHook(() => useUpdateCheck(true));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(hook.result.current.available).toBe(true);
    await act(async () => {
      void hook.result.current.downloadAndInstall();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(answer).toHaveBeenCalledWith(
      expect.objectContaining({ cmd: "plugin:updater|download_and_install", args: { rid: 1, timeout: 300000 } }),
    );
    const progress: number[] = [];
    act(() => hostEmit("updater-download", { event: "Started", data: contentLength ? { contentLength } : {} }));
    for (const chunkLength of chunks) {
      act(() => hostEmit("updater-download", { event: "Progress", data: { chunkLength } }));
      progress.push(hook.result.current.progress);
    }
    act(() => hostEmit("updater-download", { event: "Finished" }));
    progress.push(hook.result.current.progress);
    await act(async () => {
      answerDownload(ok(null));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(progress).toEqual(seen);
    expect(hook.result.current).toMatchObject({ downloading: false, downloaded: true, progress: 100 });
  });

  it("a failing download shows its code", async () => {
    installFakeHost((message) => {
      if (message.cmd === "plugin:updater|download_and_install") return failure("operation timed out");
      return message.cmd === "plugin:updater|check" ? ok(offer) : ok(null);
    });
    const hook = renderHook(() => useUpdateCheck(true));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    await act(async () => {
      await hook.result.current.downloadAndInstall();
    });
    expect(hook.result.current).toMatchObject({
      downloading: false,
      downloaded: false,
      downloadErrorCode: "ConnectionTimeout",
    });
  });
});
