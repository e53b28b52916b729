import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cancelCodegen, checkBrowser, startCodegen } from "../api";
import { catalogue, initCatalogue } from "../i18n";
import { hostEmit } from "../platform/fakeHost";
import { CodeRecordingPanel } from "./CodeRecordingPanel";

vi.mock("../api", async (original) => ({
  ...(await original<typeof import("../api")>()),
  checkBrowser: vi.fn(),
  startCodegen: vi.fn(),
  cancelCodegen: vi.fn(),
}));

initCatalogue("en");

const browser = vi.mocked(checkBrowser);
const start = vi.mocked(startCodegen);
const cancel = vi.mocked(cancelCodegen);

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  browser.mockReset().mockResolvedValue("chrome");
  start.mockReset().mockResolvedValue(null);
  cancel.mockReset().mockResolvedValue(undefined);
});
afterEach(() => vi.restoreAllMocks());

function renderPanel() {
  const onApply = vi.fn();
  const onChannelDetected = vi.fn();
  render(<CodeRecordingPanel scriptId="s1" onApply={onApply} onChannelDetected={onChannelDetected} />);
  // The panel listens once its registration has come back.
  return { onApply, onChannelDetected };
}

const address = () => screen.getByRole("textbox", { name: "https://example.com" });
const button = (name: string) => screen.getByRole("button", { name });
const status = () => screen.queryByRole("status")?.textContent ?? null;

async function record(url = "  example.com/a  ", label = "Record") {
  fireEvent.change(address(), { target: { value: url } });
  await act(async () => fireEvent.click(button(label)));
}

const emitDone = (payload: { code: string; error: string | null; channel: string }) =>
  act(() => hostEmit("codegen-done", payload));

describe("CodeRecordingPanel", () => {
  it("records the trimmed address for the script and waits for the browser", async () => {
    renderPanel();
    await record();
    expect(start).toHaveBeenCalledWith("example.com/a", "s1");
    expect(screen.getByText("Interact with the browser. Close it when done.")).toBeTruthy();
    expect(address()).toHaveProperty("disabled", true);
    expect(screen.queryByRole("button", { name: "Record" })).toBeNull();
  });

  it.each([
    ["spaces only", "   "],
    ["nothing", ""],
  ])("starts nothing for an address of %s", async (_case, url) => {
    renderPanel();
    fireEvent.change(address(), { target: { value: url } });
    expect(button("Record")).toHaveProperty("disabled", true);
    await act(async () => fireEvent.keyDown(address(), { key: "Enter" }));
    expect(browser).not.toHaveBeenCalled();
    expect(start).not.toHaveBeenCalled();
  });

  it("starts with Enter, but not with the Enter that ends a conversion", async () => {
    renderPanel();
    fireEvent.change(address(), { target: { value: "example.com" } });
    await act(async () => fireEvent.keyDown(address(), { key: "Enter", isComposing: true }));
    expect(start).not.toHaveBeenCalled();
    await act(async () => fireEvent.keyDown(address(), { key: "Enter" }));
    expect(start).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["no browser", () => browser.mockRejectedValue("NO_BROWSER_FOUND"), "Chrome or Edge not found", false],
    [
      "a recording already running",
      () => start.mockRejectedValue("CODEGEN_ALREADY_RUNNING"),
      "Recording in progress",
      true,
    ],
    [
      "a refused address",
      () => start.mockRejectedValue("Only http and https addresses can be recorded"),
      "Code generation failedOnly http and https addresses can be recorded",
      true,
    ],
  ])("says so when there is %s", async (_case, arrange, shown, started) => {
    arrange();
    renderPanel();
    await record();
    expect(status()).toBe(shown);
    expect(start).toHaveBeenCalledTimes(started ? 1 : 0);
    expect(button("Record")).toBeTruthy();
  });

  it("offers recorded code, passes its channel on, and applies it", async () => {
    const { onApply, onChannelDetected } = renderPanel();
    await record();
    emitDone({ code: "page.click()", error: null, channel: "msedge" });
    expect(onChannelDetected).toHaveBeenCalledWith("msedge");
    expect(screen.getByText("Code generated. Apply to editor?")).toBeTruthy();
    expect(onApply).not.toHaveBeenCalled();

    fireEvent.click(button("Apply"));
    expect(onApply).toHaveBeenCalledWith("page.click()", "msedge");
    expect(status()).toBe("Code generated");
    expect(screen.queryByRole("button", { name: "Apply" })).toBeNull();
  });

  it("drops recorded code on Discard", async () => {
    const { onApply } = renderPanel();
    await record();
    emitDone({ code: "page.click()", error: null, channel: "chrome" });
    fireEvent.click(button("Discard"));
    expect(onApply).not.toHaveBeenCalled();
    expect(status()).toBe("Generated code discarded");
  });

  it.each([
    ["nothing recorded", "NO_CODE_GENERATED", "No actions were recorded"],
    ["a failure", "dovex-record: node not found", "Code generation faileddovex-record: node not found"],
  ])("shows %s and offers nothing", async (_case, error, shown) => {
    const { onChannelDetected } = renderPanel();
    await record();
    emitDone({ code: "", error, channel: "chrome" });
    expect(status()).toBe(shown);
    expect(onChannelDetected).not.toHaveBeenCalled();
    expect(screen.queryByRole("button", { name: "Apply" })).toBeNull();
    expect(button("Record")).toBeTruthy();
  });

  it("cancels without waiting for the end, and shows an end that comes later", async () => {
    cancel.mockRejectedValue("ignored");
    renderPanel();
    await record();
    await act(async () => fireEvent.click(button("Cancel")));
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(button("Record")).toBeTruthy();
    expect(status()).toBeNull();
    emitDone({ code: "", error: "NO_CODE_GENERATED", channel: "chrome" });
    expect(status()).toBe("No actions were recorded");
  });

  it("starts once while the first start is still on its way", async () => {
    let found: (channel: string) => void = () => undefined;
    browser.mockReturnValue(new Promise((resolve) => (found = resolve)));
    renderPanel();
    fireEvent.change(address(), { target: { value: "example.com" } });
    fireEvent.click(button("Record"));
    fireEvent.click(button("Record"));
    await act(async () => found("chrome"));
    expect(start).toHaveBeenCalledTimes(1);
  });

  it("speaks Japanese", async () => {
    await catalogue.changeLanguage("ja");
    renderPanel();
    expect(screen.getByText("ブラウザ操作を録画")).toBeTruthy();
    await record("example.com", "録画");
    emitDone({ code: "", error: "NO_CODE_GENERATED", channel: "chrome" });
    expect(status()).toBe("操作が記録されませんでした");
  });
});
