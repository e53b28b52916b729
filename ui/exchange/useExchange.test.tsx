import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Script } from "../api";
import { catalogue, initCatalogue } from "../i18n";
import type { HostMessage, HostReply } from "../platform/bridge";
import { installFakeHost, removeFakeHost } from "../platform/fakeHost";
import { ExchangeDialogs } from "./ExchangeDialogs";
import { useExchange } from "./useExchange";

initCatalogue("en");

beforeEach(async () => {
  await catalogue.changeLanguage("en");
});
afterEach(removeFakeHost);

const mine = { id: "s1", name: "Mine" } as Script;

// The library page as far as export and import go: its buttons start them,
// the dialogs do the rest.
function ExchangePage({ apply }: { apply: () => void }) {
  const exchange = useExchange([mine], apply);
  return (
    <>
      <button type="button" onClick={exchange.startImport}>
        start import
      </button>
      <button type="button" onClick={() => exchange.exportScript(mine.id)}>
        export script
      </button>
      <button type="button" onClick={() => exchange.exportCategory("Tools")}>
        export category
      </button>
      <ExchangeDialogs exchange={exchange} />
    </>
  );
}

const ok = (value: unknown): HostReply => ({ ok: true, value });

function renderPage(answer: (message: HostMessage) => HostReply | Promise<HostReply>) {
  const post = installFakeHost(answer);
  const apply = vi.fn();
  render(<ExchangePage apply={apply} />);
  return { apply, sent: () => post.mock.calls.map(([message]) => message.cmd) };
}

const entries = [{ originId: "o1", name: "One", exists: false, existingName: null }];

describe("cancelling the password prompt while it decrypts", () => {
  it.each<[string, HostReply]>([
    ["a new script is not imported", ok({ kind: "single", encrypted: false, exists: false, existingName: null, importName: "x" })],
    ["the choice dialog does not open", ok({ kind: "single", encrypted: false, exists: true, existingName: "Mine", importName: "x" })],
    ["the bundle dialog does not open", ok({ kind: "bundle", encrypted: false, category: "Tools", entries })],
    ["a wrong password does not bring the prompt back", { ok: false, error: "Decryption failed: wrong password" }],
    ["a failure shows no dialog", { ok: false, error: "Invalid file format" }],
  ])("%s", async (_case, decrypted) => {
    let answerDecrypt: (reply: HostReply) => void = () => {};
    const { apply, sent } = renderPage((message) => {
      const args = message.args as { password?: string };
      switch (message.cmd) {
        case "plugin:dialog|open":
          return ok("/f.dovex");
        case "check_import":
          if (args.password === undefined) return ok({ kind: null, encrypted: true });
          return new Promise((resolve) => (answerDecrypt = resolve));
        case "import_script":
          return ok(mine);
      }
      return { ok: false, error: `unexpected ${message.cmd}` };
    });

    fireEvent.click(screen.getByText("start import"));
    fireEvent.change(await screen.findByPlaceholderText(/password/i), { target: { value: "pw" } });
    fireEvent.click(screen.getByRole("button", { name: "Decrypt & Import" }));
    await screen.findByRole("button", { name: "Decrypting..." });
    await waitFor(() => expect(sent()).toEqual(["plugin:dialog|open", "check_import", "check_import"]));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    await act(async () => answerDecrypt(decrypted));

    expect(sent()).toEqual(["plugin:dialog|open", "check_import", "check_import"]);
    expect(apply).not.toHaveBeenCalled();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the failure dialog's heading", () => {
  it.each([
    ["en", "export script", "export_script", "Export failed"],
    ["en", "export category", "export_category", "Export failed"],
    ["ja", "export script", "export_script", "エクスポートに失敗しました"],
    ["ja", "export category", "export_category", "エクスポートに失敗しました"],
    ["en", "start import", "check_import", "Import failed"],
    ["ja", "start import", "check_import", "インポートに失敗しました"],
  ])("in %s, after %s fails in %s, is %j", async (language, start, failing, heading) => {
    await catalogue.changeLanguage(language);
    renderPage((message) => {
      if (message.cmd === failing) return { ok: false, error: "Disk full" };
      switch (message.cmd) {
        case "plugin:dialog|open":
          return ok("/in.dovex");
        case "plugin:dialog|save":
          return ok("/out.dovex");
        case "check_export_warnings":
          return ok({ inCode: false, inFields: false });
      }
      return { ok: false, error: `unexpected ${message.cmd}` };
    });

    fireEvent.click(screen.getByText(start));
    if (start !== "start import") {
      fireEvent.click(await screen.findByRole("button", { name: catalogue.t("script.exportButton") }));
    }

    expect(await screen.findByRole("heading", { name: heading })).toBeTruthy();
    expect(screen.getByText("Disk full")).toBeTruthy();
  });
});
