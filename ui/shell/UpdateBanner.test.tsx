import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { initCatalogue } from "../i18n";
import { UpdateBanner, type UpdateBannerProps } from "./UpdateBanner";

const catalogue = initCatalogue("en");

function props(overrides: Partial<UpdateBannerProps> = {}): UpdateBannerProps {
  return {
    version: "0.2.0",
    downloading: false,
    progress: 0,
    downloaded: false,
    onDownload: vi.fn(),
    onRelaunch: vi.fn(),
    onDismiss: vi.fn(),
    checkErrorCode: null,
    downloadErrorCode: null,
    onOpenReleasePage: vi.fn(),
    onOpenNetworkHelp: vi.fn(),
    fallbackOnly: false,
    ...overrides,
  };
}

const buttons = () => screen.queryAllByRole("button").map((b) => b.textContent || b.getAttribute("aria-label"));

describe("UpdateBanner forms", () => {
  const cases: Array<{ name: string; given: Partial<UpdateBannerProps>; text: string; buttons: string[] }> = [
    {
      name: "a blocked check offers the help page",
      given: { version: null, checkErrorCode: "HttpError" },
      text: "Access to update server is blocked. You may be on a corporate network.",
      buttons: ["How to fix", "Close"],
    },
    {
      name: "a time-out has no help page",
      given: { version: null, checkErrorCode: "ConnectionTimeout" },
      text: "Connection timed out. Please check your network connection.",
      buttons: ["Close"],
    },
    {
      name: "an unknown code shows the general text",
      given: { version: null, checkErrorCode: "Whatever" },
      text: "Failed to check for updates.",
      buttons: ["Close"],
    },
    {
      name: "a version known only from the version file, despite the failed check",
      given: { fallbackOnly: true, checkErrorCode: "HttpError" },
      text: "v0.2.0 is available (please download manually)",
      buttons: ["Download", "Close"],
    },
    { name: "an offered update", given: {}, text: "v0.2.0 is available", buttons: ["Update", "Close"] },
    { name: "downloading: no close", given: { downloading: true, progress: 42 }, text: "42%", buttons: [] },
    { name: "downloaded", given: { downloaded: true, progress: 100 }, text: "v0.2.0 is available", buttons: ["Relaunch"] },
    {
      name: "a download that timed out: Manual, no help",
      given: { downloadErrorCode: "ConnectionTimeout" },
      text: "Connection timed out. Please check your network connection.",
      buttons: ["Manual", "Close"],
    },
    {
      name: "a download refused by the proxy: help and Manual",
      given: { downloadErrorCode: "ProxyConnectionRefused" },
      text: "Proxy server connection refused. Please check your network settings.",
      buttons: ["How to fix", "Manual", "Close"],
    },
  ];
  it.each(cases)("$name", ({ given, text, buttons: expected }) => {
    render(<UpdateBanner {...props(given)} />);
    expect(screen.getByText(text)).toBeTruthy();
    expect(buttons()).toEqual(expected);
  });

  it("leaves out a button whose action is not given", () => {
    render(<UpdateBanner {...props({ onDismiss: undefined, onDownload: undefined })} />);
    expect(buttons()).toEqual([]);
  });

  it("calls each action from its button", () => {
    const given = props({ version: null, checkErrorCode: "TlsHandshakeFailed" });
    render(<UpdateBanner {...given} />);
    fireEvent.click(screen.getByText("How to fix"));
    fireEvent.click(screen.getByLabelText("Close"));
    expect(given.onOpenNetworkHelp).toHaveBeenCalledOnce();
    expect(given.onDismiss).toHaveBeenCalledOnce();
  });

  it("speaks Japanese with the language", async () => {
    await catalogue.changeLanguage("ja");
    try {
      render(<UpdateBanner {...props({ fallbackOnly: true })} />);
      expect(screen.getByText("v0.2.0 が利用可能です（手動でダウンロードしてください）")).toBeTruthy();
      expect(buttons()).toContain("ダウンロード");
    } finally {
      await catalogue.changeLanguage("en");
    }
  });
});
