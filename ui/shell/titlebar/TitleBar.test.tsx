import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chooseFromList } from "../../common/selectListTesting";
import { initCatalogue } from "../../i18n";
import { hostEmit, removeFakeHost } from "../../platform/fakeHost";
import { type FakeCoreOptions, installFakeCore } from "./fakeCore";
import { PANEL_CLOSE_MS, TitleBar } from "./TitleBar";
import { GEOMETRY_SETTLE_MS } from "./useWindowGeometry";

const catalogue = initCatalogue("en");
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  errors.mockRestore();
  removeFakeHost();
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("data-field-style");
});

async function mount(options: FakeCoreOptions = {}) {
  const core = installFakeCore(options);
  const view = render(<TitleBar />);
  await act(async () => undefined); // the settings arrive
  return { core, view };
}

const click = (element: Element) => act(async () => void fireEvent.click(element));
const pressOn = (element: Element) => act(async () => void fireEvent.mouseDown(element));

async function openPanel() {
  await click(screen.getByRole("button", { name: "Settings" }));
}

const switchOn = (name: string) => screen.getByRole("switch", { name }).getAttribute("aria-checked") === "true";
const pressed = (name: string) => screen.getByRole("button", { name }).getAttribute("aria-pressed") === "true";

/** What the title bar shows of the settings, with the panel and popover opened. */
async function shown() {
  // Read in English, whatever language the settings chose.
  const language = catalogue.language;
  await act(() => catalogue.changeLanguage("en"));
  await openPanel();
  await click(screen.getByRole("button", { name: "Opacity" }));
  const root = document.documentElement;
  return {
    theme: root.getAttribute("data-theme"),
    fieldStyle: root.getAttribute("data-field-style"),
    opacity: (screen.getByRole("slider", { name: "Opacity" }) as HTMLInputElement).value,
    remember: switchOn("Restore last input at runtime"),
    runner: switchOn("Show Runner on dovexrun launch"),
    updates: switchOn("Auto-update check"),
    autostart: switchOn("Launch at login"),
    consult: ["Ask each time", "Masked", "As-is"].filter(pressed),
    language,
  };
}

const defaults = {
  theme: null,
  fieldStyle: "border",
  opacity: "100",
  remember: true,
  runner: true,
  updates: true,
  autostart: false,
  consult: ["Ask each time"],
  language: "en",
};

// The first render of the bar pays for the start of its whole module graph,
// which takes seconds on a busy machine.
describe("the settings load", { timeout: 20_000 }, () => {
  it.each([
    ["nothing stored", {}, {}],
    [
      "empty texts",
      {
        window_opacity: "",
        theme: "",
        field_style: "",
        remember_last_input: "",
        check_updates: "",
        language: "",
        dismiss_consult_privacy_warning: "",
        show_runner_window: "",
      },
      {},
    ],
    [
      "values of every kind",
      {
        window_opacity: "0.456",
        theme: "snow",
        field_style: "pill",
        remember_last_input: "false",
        check_updates: "false",
        language: "ja",
        dismiss_consult_privacy_warning: "raw",
        show_runner_window: "false",
      },
      {
        theme: "snow",
        fieldStyle: "pill",
        opacity: "46",
        remember: false,
        updates: false,
        runner: false,
        consult: ["As-is"],
        language: "ja",
      },
    ],
    [
      "odd values",
      {
        window_opacity: "half",
        remember_last_input: "False",
        check_updates: "no",
        dismiss_consult_privacy_warning: "Masked",
        show_runner_window: "0",
      },
      {},
    ],
  ])("%s", async (_case, settings, expected) => {
    await mount({ settings });
    const state = await shown();
    expect(state).toEqual({ ...defaults, ...expected });
    expect(errors).not.toHaveBeenCalled();
  });

  it("applies nothing when one of the eight reads fails, and says so in the console", async () => {
    await mount({
      settings: { theme: "snow", field_style: "pill", remember_last_input: "false", window_opacity: "0.5" },
      failing: { "get_setting:language": "database is locked" },
    });
    expect(errors).toHaveBeenCalledWith("Failed to load settings:", "database is locked");
    expect(document.documentElement.hasAttribute("data-field-style")).toBe(false);
    expect(await shown()).toEqual({ ...defaults, fieldStyle: null });
  });

  it("reads the autostart entry apart: its failure leaves the rest applied and the switch off", async () => {
    const { core } = await mount({
      settings: { theme: "nord" },
      autostart: true,
      failing: { get_autostart_enabled: "No such file" },
    });
    expect(core.called("get_setting").map((args) => args.key)).toHaveLength(8);
    expect(await shown()).toEqual({ ...defaults, theme: "nord" });
  });

  it("shows the autostart entry that exists", async () => {
    await mount({ autostart: true });
    expect((await shown()).autostart).toBe(true);
  });
});

describe("the settings rows", () => {
  it("reach the core with the values the settings hold", async () => {
    const { core } = await mount({ settings: { dismiss_consult_privacy_warning: "masked" } });
    await openPanel();
    chooseFromList(screen.getByRole("combobox", { name: "Theme" }), "Forest");
    await click(screen.getByRole("button", { name: "Minimal" }));
    await click(screen.getByRole("switch", { name: "Restore last input at runtime" }));
    await click(screen.getByRole("switch", { name: "Show Runner on dovexrun launch" }));
    await click(screen.getByRole("button", { name: "As-is" }));
    // Ask is stored as the empty text.
    await click(screen.getByRole("button", { name: "Ask each time" }));
    await click(screen.getByRole("switch", { name: "Auto-update check" }));
    await click(screen.getByRole("button", { name: "日本語" }));
    await act(async () => undefined);

    expect(core.writes()).toEqual([
      ["theme", "forest"],
      ["field_style", "minimal"],
      ["remember_last_input", "false"],
      ["show_runner_window", "false"],
      ["dismiss_consult_privacy_warning", "raw"],
      ["dismiss_consult_privacy_warning", ""],
      ["check_updates", "false"],
      ["language", "ja"],
    ]);
    expect(document.documentElement.getAttribute("data-theme")).toBe("forest");
    expect(document.documentElement.getAttribute("data-field-style")).toBe("minimal");
    expect(catalogue.language).toBe("ja");
    // The panel's own texts follow at once.
    expect(screen.getByText("テーマ")).toBeTruthy();
    expect(screen.getByTestId("theme-swatch").style.background).toBe("rgb(10, 16, 12)");
  });

  it.each([
    ["the entry is written", {}, true, [], null],
    ["writing the entry fails", { failing: { set_autostart_enabled: "Permission denied (os error 13)" } }, false, [
      ["Failed to toggle autostart:", "Permission denied (os error 13)"],
    ], "The setting was not saved: Permission denied (os error 13)"],
  ])("the autostart switch moves only when %s", async (_case, options, after, logged, said) => {
    const { core } = await mount(options);
    await openPanel();
    await click(screen.getByRole("switch", { name: "Launch at login" }));
    expect(core.called("set_autostart_enabled")).toEqual([{ enabled: true }]);
    expect(switchOn("Launch at login")).toBe(after);
    expect(errors.mock.calls).toEqual(logged);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(said);
  });

  it.each([
    ["en", "Auto-update check", "The setting was not saved: disk full"],
    ["ja", "自動アップデート確認", "設定を保存できませんでした: disk full"],
  ])("keeps a switch's new state when its write fails, and says so in the panel (%s)", async (language, name, said) => {
    await mount({ failing: { set_setting: "disk full" }, settings: { language } });
    await openPanel();
    await click(screen.getByRole("switch", { name }));
    expect(switchOn(name)).toBe(false);
    expect(screen.getByRole("alert").textContent).toBe(said);
    expect(errors).toHaveBeenCalledWith("Failed to save a setting:", "disk full");
  });

  it("sends every change of the opacity slider at once", async () => {
    const { core } = await mount();
    await click(screen.getByRole("button", { name: "Opacity" }));
    const slider = screen.getByRole("slider", { name: "Opacity" });
    for (const value of ["90", "55", "20"]) fireEvent.change(slider, { target: { value } });
    await act(async () => undefined);
    expect(core.called("set_window_opacity")).toEqual([{ opacity: 0.9 }, { opacity: 0.55 }, { opacity: 0.2 }]);
    expect(screen.getByText("20%")).toBeTruthy();
  });
});

describe("closing the panel and the popover", () => {
  it("closes the panel by a press outside it, after its slide", async () => {
    vi.useFakeTimers();
    await mount();
    await openPanel();
    const settingsButton = screen.getByRole("button", { name: "Settings" });
    await pressOn(screen.getByTestId("settings-panel"));
    expect(screen.getByTestId("settings-panel").className).toContain("animate-slide-left");

    // A press on the settings button closes it; the click that follows leaves it closing.
    await pressOn(settingsButton);
    await click(settingsButton);
    expect(screen.getByTestId("settings-panel").className).toContain("animate-slide-right-out");
    await act(async () => void vi.advanceTimersByTime(PANEL_CLOSE_MS));
    expect(screen.queryByTestId("settings-panel")).toBeNull();
    expect(settingsButton.className).not.toContain("text-kanagawa-purple");
  });

  it.each([
    ["a press beside it", () => fireEvent.mouseDown(document.body)],
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
  ])("closes the popover on %s, not on a press inside it", async (_case, dismiss) => {
    await mount();
    await click(screen.getByRole("button", { name: "Opacity" }));
    await pressOn(screen.getByRole("slider", { name: "Opacity" }));
    expect(screen.getByTestId("opacity-popover")).toBeTruthy();
    await act(async () => void dismiss());
    expect(screen.queryByTestId("opacity-popover")).toBeNull();
  });
});

describe("the drag region", () => {
  it.each([
    ["the bar", () => screen.getByRole("banner"), 1, ["plugin:window|start_dragging"]],
    ["its left group", () => screen.getByAltText("Dovex").parentElement as HTMLElement, 1, ["plugin:window|start_dragging"]],
    ["a double press on the bar", () => screen.getByRole("banner"), 2, ["plugin:window|toggle_maximize"]],
    ["the picture", () => screen.getByAltText("Dovex"), 1, []],
    ["a button", () => screen.getByRole("button", { name: "Minimize" }), 1, []],
  ])("a press on %s", async (_case, target, detail, expected) => {
    const { core } = await mount();
    core.calls.length = 0;
    await act(async () => void fireEvent.mouseDown(target(), { button: 0, detail }));
    expect(core.calls.map((call) => call.cmd)).toEqual(expected);
  });
});

describe("keeping the window's geometry", () => {
  const resize = (width: number, height: number) => act(() => hostEmit("window-resized", { width, height }));
  const move = (x: number, y: number) => act(() => hostEmit("window-moved", { x, y }));
  const settle = () => act(() => vi.advanceTimersByTimeAsync(GEOMETRY_SETTLE_MS));

  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("writes the last size of a burst once, in logical pixels", async () => {
    const { core } = await mount({ scale: 1.5 });
    for (let step = 1; step <= 10; step += 1) {
      await resize(1900 + step * 2, 1190 + step);
      await act(() => vi.advanceTimersByTimeAsync(100));
    }
    expect(core.writes()).toEqual([]);
    await settle();
    expect(core.writes()).toEqual([
      ["window_maximized", "false"],
      ["window_width", "1280"],
      ["window_height", "800"],
    ]);
  });

  it("writes the position, left of the primary monitor too", async () => {
    const { core } = await mount({ scale: 1.5 });
    await move(-150, 30);
    await settle();
    expect(core.writes()).toEqual([
      ["window_x", "-100"],
      ["window_y", "20"],
    ]);
  });

  it.each([
    // Maximised, only that is kept: the next start maximises the restored window.
    ["maximised", { maximized: true }, [1920, 1200], [["window_maximized", "true"]]],
    ["minimised", { minimized: true }, [1920, 1200], []],
    // Without area it is on its way to or from the task bar, but still where it is.
    ["without area", {}, [0, 0], [["window_x", "40"], ["window_y", "50"]]],
    ["without height", {}, [800, 0], [["window_x", "40"], ["window_y", "50"]]],
  ])("keeps the restored window's geometry while it is %s", async (_case, options, [width, height], expected) => {
    const { core } = await mount(options);
    await resize(width as number, height as number);
    await move(40, 50);
    await settle();
    expect(core.writes()).toEqual(expected);
  });

  it.each([
    ["0.5", [{ opacity: 0.5 }, { opacity: 0.5 }]],
    ["1", []],
    ["", []],
    ["dim", []],
  ])("puts a stored opacity of %j back after each move", async (stored, expected) => {
    const { core } = await mount({ settings: { window_opacity: stored } });
    await move(1, 1);
    await move(2, 2);
    expect(core.called("set_window_opacity")).toEqual(expected);
  });

  it("says in the console when a size cannot be written", async () => {
    await mount({ failing: { set_setting: "database is locked" } });
    await resize(900, 700);
    await settle();
    expect(errors).toHaveBeenCalledWith("Failed to save window size:", "database is locked");
  });

  it("stops listening and cancels what is pending when it goes", async () => {
    const { core, view } = await mount();
    await resize(900, 700);
    view.unmount();
    await settle();
    await act(() => hostEmit("window-moved", { x: 3, y: 4 }));
    await settle();
    expect(core.writes()).toEqual([]);
    expect(core.called("get_setting").length).toBe(8);
  });
});
