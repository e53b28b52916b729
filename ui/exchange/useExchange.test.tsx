import { fireEvent, render, screen } from "@testing-library/react";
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
