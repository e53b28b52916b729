import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { chooseFromList } from "../../common/selectListTesting";
import { setBrowserChannel, setBrowserKeepOpen } from "../../api";
import type { Script } from "../../api/types";
import { catalogue, initCatalogue } from "../../i18n";
import { makeScript } from "../../library/scriptFixture";
import { SidePanel } from "./SidePanel";

vi.mock("../../api", async (original) => ({
  ...(await original<typeof import("../../api")>()),
  setBrowserChannel: vi.fn(),
  setBrowserKeepOpen: vi.fn(),
}));

initCatalogue("en");

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.mocked(setBrowserChannel).mockReset().mockRejectedValue("database is locked");
  vi.mocked(setBrowserKeepOpen).mockReset().mockRejectedValue("database is locked");
});

function Host() {
  const [script, setScript] = useState<Script>(makeScript("s1", { script_type: "browser" }));
  return (
    <SidePanel
      width={320}
      script={script}
      onScriptChange={setScript}
      code=""
      onCodeChange={() => undefined}
      fields={[]}
      values={{}}
      onFieldsChange={() => undefined}
      onValuesChange={() => undefined}
      problems={[]}
      warnings={[]}
      running={false}
      onSaveError={() => undefined}
    />
  );
}

describe("a browser option the core does not store", () => {
  it.each([
    ["the browser", "en", () => chooseFromList(screen.getByRole("combobox"), "Edge"),
      "The browser setting was not saved: database is locked"],
    ["keeping the browser open", "ja", () => fireEvent.click(screen.getByRole("checkbox")),
      "ブラウザの設定を保存できませんでした: database is locked"],
  ])("%s: the old choice comes back and the panel says why (%s)", async (_, language, change, message) => {
    await catalogue.changeLanguage(language);
    render(<Host />);
    change();
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    await waitFor(() => expect(screen.getByRole("combobox").textContent).toBe("Chrome"));
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(false);
  });
});
