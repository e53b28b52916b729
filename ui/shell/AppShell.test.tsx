import { act, render, screen, within } from "@testing-library/react";
import { MemoryRouter, useLocation, useNavigate } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getRunningScripts, getSetting } from "../api";
import { initCatalogue } from "../i18n";
import { isPermissionGranted, requestPermission } from "../platform";
import { hostEmit } from "../platform/fakeHost";
import { INITIAL_UPDATE_STATE, useUpdateCheck } from "./useUpdateCheck";
import { WindowSwitch } from "./WindowSwitch";

// The event names are the real ones.
vi.mock("../api", async (original) => ({
  ...(await original<typeof import("../api")>()),
  getRunningScripts: vi.fn(),
  // The title bar's reads: nothing stored.
  getSetting: vi.fn(async () => null),
  getAutostartEnabled: vi.fn(async () => false),
}));
// The library page has tests of its own; here it only marks where it is shown.
vi.mock("../library/LibraryPage", () => ({ LibraryPage: () => <p>library page</p> }));
// A test that sets `handler` gives the editor a way out of its own.
const ownLeave = vi.hoisted(() => ({ handler: null as (() => void) | null }));
vi.mock("../editor/page/ScriptPage", async () => {
  const { useOwnLeave } = await import("../common/pageLeave");
  function OwnLeave({ leave }: { leave: () => void }) {
    useOwnLeave(leave);
    return null;
  }
  return {
    ScriptPage: () => (
      <>
        <p>script page</p>
        {ownLeave.handler && <OwnLeave leave={ownLeave.handler} />}
      </>
    ),
  };
});
vi.mock("../platform", async (original) => ({
  ...(await original<typeof import("../platform")>()),
  isPermissionGranted: vi.fn(),
  requestPermission: vi.fn(),
}));

// The check has tests of its own; here only whether the frame allows it and
// shows its banner.
vi.mock("./useUpdateCheck", async (original) => {
  const real = await original<typeof import("./useUpdateCheck")>();
  return { ...real, useUpdateCheck: vi.fn() };
});
const updateCheck = vi.mocked(useUpdateCheck);
const updateActions = {
  downloadAndInstall: vi.fn(),
  relaunch: vi.fn(),
  dismiss: vi.fn(),
  openReleasePage: vi.fn(),
  openNetworkHelp: vi.fn(),
};

const granted = vi.mocked(isPermissionGranted);
const request = vi.mocked(requestPermission);

initCatalogue("en");

beforeEach(() => {
  vi.mocked(getSetting).mockReset().mockResolvedValue(null);
  updateCheck.mockReset().mockReturnValue({ ...INITIAL_UPDATE_STATE, ...updateActions });
  vi.mocked(getRunningScripts).mockReset().mockResolvedValue([]);
  granted.mockReset().mockResolvedValue(true);
  request.mockReset().mockResolvedValue("granted");
});

/** Shows where the router is, and every navigation as a new key. */
function Where() {
  const location = useLocation();
  const navigate = useNavigate();
  return (
    <>
      <output data-testid="where" data-key={location.key}>{location.pathname}</output>
      <button type="button" onClick={() => void navigate("/script/later")}>open editor</button>
    </>
  );
}

async function openAt(path: string) {
  const view = render(
    <MemoryRouter initialEntries={[path]}>
      <WindowSwitch />
      <Where />
    </MemoryRouter>,
  );
  // The editor's page and the runner's view are fetched when first shown.
  await act(async () => {
    await Promise.all([import("../editor/page/ScriptPage"), import("../runner/RunnerPage")]);
  });
  return view;
}

const where = () => screen.getByTestId("where");
const frame = () => document.querySelector(".bg-background");

describe("WindowSwitch", () => {
  it.each([
    ["/runner", false, false, false, true],
    ["/runner/", true, false, false, false],
    ["/runner/x", true, false, false, false],
    ["/", true, false, true, false],
    ["/script/abc", true, true, false, false],
    ["/settings", true, false, false, false],
  ])("%s: frame %s, script page %s, library %s, runner %s", async (path, framed, scriptPage, library, runner) => {
    await openAt(path);
    expect(frame() !== null).toBe(framed);
    expect(screen.queryByText("script page") !== null).toBe(scriptPage);
    expect(screen.queryByText("library page") !== null).toBe(library);
    expect(screen.queryByTestId("runner-page") !== null).toBe(runner);
  });
});

describe("a .dovexrun started from the desktop", () => {
  it("leaves the editor for the library page", async () => {
    await openAt("/script/abc");
    act(() => hostEmit("dovexrun-execute", { scriptId: "abc" }));
    expect(where().textContent).toBe("/");
  });

  it("judges by where the window is when the run arrives", async () => {
    await openAt("/");
    act(() => screen.getByText("open editor").click());
    expect(where().textContent).toBe("/script/later");
    act(() => hostEmit("dovexrun-execute", { scriptId: "abc" }));
    expect(where().textContent).toBe("/");
  });

  it("leaves the editor through its own way out, which stays while its text is not stored", async () => {
    const leave = vi.fn();
    ownLeave.handler = leave;
    try {
      await openAt("/script/abc");
      act(() => hostEmit("dovexrun-execute", { scriptId: "abc" }));
      expect(leave).toHaveBeenCalledOnce();
      expect(where().textContent).toBe("/script/abc");
    } finally {
      ownLeave.handler = null;
    }
  });

  it("stays where it is outside the editor", async () => {
    await openAt("/");
    const before = where().dataset.key;
    act(() => hostEmit("dovexrun-execute", { scriptId: "abc" }));
    expect(where().textContent).toBe("/");
    expect(where().dataset.key).toBe(before);
  });
});

describe("RunningIndicator", () => {
  it("shows the snake while a script runs and hides it when the run is done", async () => {
    vi.mocked(getRunningScripts).mockResolvedValue(["abc"]);
    await openAt("/");
    expect(screen.getByText("Dovex Vibing...")).toBeTruthy();
    // The picture is named for assistive technology, not left as decoration.
    const indicator = within(screen.getByTestId("running-indicator"));
    expect(indicator.getByRole("img", { name: "Dovex" })).toBeTruthy();
    // In the title bar's empty middle, over no text of the pages.
    expect(screen.getByRole("banner").contains(screen.getByTestId("running-indicator"))).toBe(true);

    act(() => hostEmit("execution-done", { scriptId: "abc", status: "success" }));

    expect(screen.queryByText("Dovex Vibing...")).toBeNull();
  });
});

describe("notification permission", () => {
  it.each([
    ["already granted", () => granted.mockResolvedValue(true), 0],
    ["not granted", () => granted.mockResolvedValue(false), 1],
    ["unknown (no host)", () => granted.mockRejectedValue("Dovex host is not available"), 0],
    ["refused", () => (granted.mockResolvedValue(false), request.mockRejectedValue("denied")), 1],
  ])("%s: asks %d time(s) and still shows the frame", async (_case, setup, asks) => {
    setup();
    await openAt("/");
    expect(request).toHaveBeenCalledTimes(asks);
    expect(screen.getByText("library page")).toBeTruthy();
  });
});

describe("the first-start disclaimer", () => {
  afterEach(() => localStorage.clear());

  it.each([
    ["nothing stored", null, true],
    ["another letter case", "True", true],
    ["the acceptance", "true", false],
  ])("with %s it is shown: %s", async (_case, stored, shown) => {
    if (stored !== null) localStorage.setItem("dovex:disclaimer-accepted-v1", stored);
    await openAt("/");
    expect(screen.queryByRole("dialog", { name: "Disclaimer" }) !== null).toBe(shown);
    // The page beneath is there either way.
    expect(screen.getByText("library page")).toBeTruthy();
  });

  it("goes for good once accepted", async () => {
    const view = await openAt("/");
    act(() => screen.getByRole("checkbox").click());
    act(() => screen.getByRole("button", { name: "Accept" }).click());
    expect(screen.queryByRole("dialog", { name: "Disclaimer" })).toBeNull();
    expect(localStorage.getItem("dovex:disclaimer-accepted-v1")).toBe("true");

    view.unmount();
    await openAt("/");
    expect(screen.queryByRole("dialog", { name: "Disclaimer" })).toBeNull();
  });
});

describe("the update check", () => {
  afterEach(() => localStorage.clear());
  const allowed = () => updateCheck.mock.calls.at(-1)?.[0];

  it.each([
    ["disclaimer not accepted", null, null, false],
    ["accepted, no switch stored", "true", null, true],
    ["accepted, switched on", "true", "true", true],
    ["accepted, switched off", "true", "false", false],
    ["not accepted, switched on", null, "true", false],
  ])("%s: allowed %s", async (_case, disclaimer, stored, expected) => {
    if (disclaimer !== null) localStorage.setItem("dovex:disclaimer-accepted-v1", disclaimer);
    vi.mocked(getSetting).mockImplementation(async (key) => (key === "check_updates" ? stored : null));
    await openAt("/");
    expect(allowed()).toBe(expected);
  });

  it("accepting the disclaimer allows the check", async () => {
    await openAt("/");
    expect(allowed()).toBe(false);
    act(() => screen.getByRole("checkbox").click());
    act(() => screen.getByRole("button", { name: "Accept" }).click());
    expect(allowed()).toBe(true);
  });

  it.each([
    ["nothing found", {}, false],
    ["a failed check", { checkFailed: true, checkErrorCode: "HttpError" }, true],
    ["an offered update", { available: true, version: "0.2.0" }, true],
    ["a closed banner", { available: true, version: "0.2.0", dismissed: true }, false],
  ])("%s: banner shown %s", async (_case, state, shown) => {
    localStorage.setItem("dovex:disclaimer-accepted-v1", "true");
    updateCheck.mockReturnValue({ ...INITIAL_UPDATE_STATE, ...state, ...updateActions });
    await openAt("/");
    expect(screen.queryByTestId("update-banner") !== null).toBe(shown);
  });
});
