import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as api from "../api";
import { ExecutionProvider } from "../execution";
import { catalogue, initCatalogue } from "../i18n";
import { makeScript } from "./scriptFixture";
import { useLibraryScripts, type LibraryScriptActions } from "./useLibraryScripts";
import { useScriptRun } from "./useScriptRun";

vi.mock("../api", async (original) => ({
  ...(await original<typeof import("../api")>()),
  listScriptSummaries: vi.fn(),
  getScript: vi.fn(),
  toggleFavorite: vi.fn(),
  reorderScripts: vi.fn(),
  updateScript: vi.fn(),
  duplicateScript: vi.fn(),
  deleteScript: vi.fn(),
  renameCategory: vi.fn(),
  unsetCategory: vi.fn(),
  deleteCategoryScripts: vi.fn(),
  listInputFields: vi.fn(),
  getRunningScripts: vi.fn(),
}));

initCatalogue("en");

const refused = "database is locked";
const scripts = [makeScript("a", { group_name: "Work" }), makeScript("b")];

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.mocked(api.listScriptSummaries).mockResolvedValue(scripts);
  vi.mocked(api.getScript).mockImplementation((id) => Promise.resolve(makeScript(id)));
  vi.mocked(api.getRunningScripts).mockResolvedValue([]);
  for (const command of [
    api.toggleFavorite,
    api.reorderScripts,
    api.updateScript,
    api.duplicateScript,
    api.deleteScript,
    api.renameCategory,
    api.unsetCategory,
    api.deleteCategoryScripts,
    api.listInputFields,
  ]) {
    vi.mocked(command).mockReset().mockRejectedValue(refused);
  }
});

describe("a library change the core refuses", () => {
  it.each<[string, (actions: LibraryScriptActions) => unknown]>([
    ["favourite", (actions) => actions.toggleFavorite("a")],
    ["reorder", (actions) => actions.reorder(["b", "a"])],
    ["move to a category", (actions) => actions.moveToCategory(scripts[1]!, "Work")],
    ["duplicate", (actions) => actions.duplicate("a")],
    ["delete", (actions) => actions.remove("a")],
    ["rename a category", (actions) => actions.renameCategory("Work", "Home")],
    ["delete a category", (actions) => actions.deleteCategory("Work", false)],
    ["delete a category with its scripts", (actions) => actions.deleteCategory("Work", true)],
  ])("%s: changes nothing and says why, in the chosen language", async (_, change) => {
    const { result } = renderHook(() => useLibraryScripts());
    await act(async () => undefined);
    const before = result.current.scripts;
    await act(async () => {
      await change(result.current);
    });
    expect(result.current.scripts).toEqual(before);
    expect(result.current.failure).toBe(`The change was not made: ${refused}`);

    act(() => result.current.dismissFailure());
    expect(result.current.failure).toBeNull();
    await catalogue.changeLanguage("ja");
    await act(async () => {
      await change(result.current);
    });
    expect(result.current.failure).toBe(`変更は反映されていません: ${refused}`);
  });
});

describe("a run from the library that cannot start", () => {
  it.each([
    ["en", `Could not load the input fields: ${refused}`],
    ["ja", `入力フィールドを読み込めませんでした: ${refused}`],
  ])("says so when the fields cannot be read (%s)", async (language, message) => {
    await catalogue.changeLanguage(language);
    const wrapper = ({ children }: { children: ReactNode }) => <ExecutionProvider>{children}</ExecutionProvider>;
    const { result } = renderHook(() => useScriptRun(() => undefined, () => scripts[0]), { wrapper });
    vi.mocked(api.listInputFields).mockResolvedValueOnce([]).mockRejectedValueOnce(refused);
    await act(async () => result.current.run("a"));
    await act(async () => undefined);
    expect(result.current.startFailure).toBe(message);
  });
});
