import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initCatalogue } from "../../i18n";
import { installFakeHost, removeFakeHost } from "../../platform/fakeHost";
import { ABOUT_RESET_MS, AboutDialog } from "./AboutDialog";
import { DISCLAIMER_KEY, isDisclaimerAccepted } from "./disclaimer";
import { DisclaimerModal } from "./DisclaimerModal";
import { DOCUMENTS } from "./documents";
import { LegalDocument } from "./LegalDocument";
import { LicenseList } from "./LicenseList";
import type { LicenseRecord } from "./licenseRecords";

const catalogue = initCatalogue("en");

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeFakeHost();
});

describe("the disclaimer's acceptance", () => {
  it.each([
    ["true", true],
    ["True", false],
    ["TRUE", false],
    ["yes", false],
    ["", false],
    [null, false],
  ])("stored %j counts as accepted: %s", (stored, accepted) => {
    if (stored !== null) localStorage.setItem(DISCLAIMER_KEY, stored);
    expect(isDisclaimerAccepted()).toBe(accepted);
  });

  it("is kept under the versioned key", () => {
    expect(DISCLAIMER_KEY).toBe("dovex:disclaimer-accepted-v1");
  });
});

describe("DisclaimerModal", () => {
  it("accepts only while the box is ticked", () => {
    const accept = vi.fn();
    render(<DisclaimerModal onAccept={accept} />);
    const button = screen.getByRole("button", { name: "Accept" }) as HTMLButtonElement;
    const box = screen.getByRole("checkbox", {
      name: "I have read the above disclaimer and agree to the Terms of Service and Privacy Policy.",
    });

    fireEvent.click(button);
    expect(button.disabled).toBe(true);
    fireEvent.click(box);
    fireEvent.click(box);
    fireEvent.click(button);
    expect(accept).not.toHaveBeenCalled();

    fireEvent.click(box);
    fireEvent.click(button);
    expect(accept).toHaveBeenCalledTimes(1);
  });

  it("shows the five sections and no date, and stays on Escape or a press beside it", () => {
    const accept = vi.fn();
    render(<DisclaimerModal onAccept={accept} />);
    const headings = screen.getAllByRole("heading", { level: 3 }).map((heading) => heading.textContent);
    expect(headings).toEqual([
      "Beta Software",
      "Script Execution",
      "LLM-Generated Code",
      "No Data Collection",
      "Variable Names",
    ]);
    expect(screen.getByText(/^Dovex is currently in beta\./)).toBeTruthy();
    expect(screen.queryByText(/Last updated/)).toBeNull();
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(screen.getByRole("dialog").parentElement as HTMLElement);
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(accept).not.toHaveBeenCalled();
  });
});

describe("LegalDocument", () => {
  it.each([
    ["terms", "en", "Last updated: April 18, 2026", false, "1. Acceptance of the Terms", "15. Contact"],
    ["terms", "ja", "Last updated: 2026年4月18日", true, "1. 規約への同意", "15. お問い合わせ"],
    ["privacy", "en", "Last updated: April 18, 2026", false, "1. Overview", "10. Contact"],
    ["privacy", "ja", "Last updated: 2026年4月18日", true, "1. 概要", "10. お問い合わせ"],
    ["disclaimer", "en", null, false, "Beta Software", "Variable Names"],
    ["disclaimer", "ja", null, true, "ベータ版について", "変数名について"],
  ] as const)("%s in %s: date %j, reference note %s", (name, language, date, note, first, last) => {
    render(<LegalDocument document={DOCUMENTS[name]} language={language} />);
    expect(screen.queryByText(/^Last updated: /)?.textContent ?? null).toBe(date);
    expect(screen.queryByText("これは参考訳です。英語版が正本となります。") !== null).toBe(note);
    const headings = screen.getAllByRole("heading", { level: 3 }).map((heading) => heading.textContent);
    expect(headings).toHaveLength(DOCUMENTS[name].sections);
    expect([headings[0], headings.at(-1)]).toEqual([first, last]);
    // Every section has a body of its own, never its key.
    for (const heading of screen.getAllByRole("heading", { level: 3 })) {
      expect(heading.nextElementSibling?.textContent).not.toMatch(/^(terms|privacy|disclaimer)\.s\d+_body$/);
    }
  });

  it.each([
    ["en", "https://dovex.invalid/en/contact/"],
    ["ja", "https://dovex.invalid/ja/contact/"],
  ])("names the contact page of the maker's site in %s", (language, address) => {
    render(<LegalDocument document={DOCUMENTS.terms} language={language} />);
    expect(screen.getByText(new RegExp(address.replaceAll(".", "\\.")))).toBeTruthy();
  });
});

describe("AboutDialog", () => {
  function installHost(version: string | null) {
    return installFakeHost((message) =>
      message.cmd === "plugin:app|version"
        ? version === null
          ? { ok: false, error: "no version" }
          : { ok: true, value: version }
        : { ok: true, value: null },
    );
  }

  async function openAbout(onClose = vi.fn()) {
    const view = render(<AboutDialog open onClose={onClose} />);
    await act(async () => undefined);
    return view;
  }

  it.each([
    ["9.8.7", "v9.8.7 (Beta)"],
    [null, "v (Beta)"],
  ])("shows the version %j as %j", async (version, line) => {
    installHost(version);
    await openAbout();
    expect(screen.getByText(line)).toBeTruthy();
  });

  it.each([
    ["en", "Manual", "https://dovex.invalid/en/manual/"],
    ["ja", "マニュアル", "https://dovex.invalid/ja/manual/"],
    ["en", "Contact", "https://dovex.invalid/en/contact/"],
    ["en", "Website", "https://dovex.invalid/en/"],
  ])("in %s, %s opens %s", async (language, label, address) => {
    await catalogue.changeLanguage(language);
    const post = installHost("1.0.0");
    await openAbout();
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: label })));
    expect(post.mock.calls.map(([message]) => message).filter((m) => m.cmd === "plugin:shell|open")).toEqual([
      { cmd: "plugin:shell|open", args: { path: address }, window: "main" },
    ]);
  });

  it("shows a document in Japanese under an English title, and the note", async () => {
    installHost("1.0.0");
    await openAbout();
    fireEvent.click(screen.getByRole("button", { name: "Privacy Policy" }));
    fireEvent.click(screen.getByRole("button", { name: "JA" }));
    const dialog = screen.getByRole("dialog", { name: "Privacy Policy" });
    expect(within(dialog).getByText("1. 概要")).toBeTruthy();
    expect(within(dialog).getByText("これは参考訳です。英語版が正本となります。")).toBeTruthy();
    expect(screen.getByRole("button", { name: "JA" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("opens on its main page again once it has gone, in the interface's language", async () => {
    vi.useFakeTimers();
    installHost("1.0.0");
    const onClose = vi.fn();
    const view = await openAbout(onClose);
    fireEvent.click(screen.getByRole("button", { name: "Terms of Service" }));
    fireEvent.click(screen.getByRole("button", { name: "JA" }));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);

    view.rerender(<AboutDialog open={false} onClose={onClose} />);
    await act(async () => void vi.advanceTimersByTime(ABOUT_RESET_MS));
    view.rerender(<AboutDialog open onClose={onClose} />);
    expect(screen.getByText("Dovex Beta")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Terms of Service" }));
    expect(screen.getByRole("button", { name: "EN" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("closes on a press on the backdrop, not on one inside", async () => {
    installHost("1.0.0");
    const onClose = vi.fn();
    await openAbout(onClose);
    const dialog = screen.getByRole("dialog");
    fireEvent.mouseDown(dialog);
    fireEvent.click(dialog);
    expect(onClose).not.toHaveBeenCalled();
    const backdrop = dialog.parentElement as HTMLElement;
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("LicenseList", () => {
  const record = (name: string, category: LicenseRecord["category"]): LicenseRecord => ({
    name,
    version: "1.0",
    license: "MIT",
    text: `The licence of ${name}`,
    category,
  });

  function serve(records: LicenseRecord[] | null) {
    const fetch = vi.fn(async () =>
      records === null ? new Response("", { status: 404 }) : new Response(JSON.stringify(records)),
    );
    vi.stubGlobal("fetch", fetch);
    return fetch;
  }

  async function showList() {
    render(<LicenseList />);
    await act(async () => undefined);
  }

  it("counts each group from the records and hides an empty runtime group", async () => {
    const fetch = serve([record("react", "app"), record("glibc", "app"), record("jedi", "python")]);
    await showList();
    expect(fetch).toHaveBeenCalledWith("/licenses.json");
    expect(screen.queryByText("Runtime")).toBeNull();
    expect(screen.getByText("App (2)")).toBeTruthy();
    expect(screen.getByText("Python Packages (1)")).toBeTruthy();
  });

  it("shows the runtime group without a count, and a text on a click", async () => {
    serve([record("python3.11", "runtime"), record("react", "app")]);
    await showList();
    expect(screen.getByText("Runtime")).toBeTruthy();
    expect(screen.getByText("Python Packages (0)")).toBeTruthy();
    const react = screen.getByRole("button", { name: /react/ });
    fireEvent.click(react);
    expect(screen.getByText("The licence of react")).toBeTruthy();
    expect(screen.queryByText("The licence of python3.11")).toBeNull();
    fireEvent.click(react);
    expect(screen.queryByText("The licence of react")).toBeNull();
  });

  it("says so when the records cannot be loaded", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    serve(null);
    await showList();
    expect(screen.getByText("The license list could not be loaded.")).toBeTruthy();
    expect(errors).toHaveBeenCalledWith("Failed to load licenses:", expect.any(Error));
    errors.mockRestore();
  });
});
