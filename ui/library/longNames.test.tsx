import { render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { describe, expect, it, vi } from "vitest";
import { ScriptHeader } from "../editor/page/ScriptHeader";
import { initCatalogue } from "../i18n";
import { DeleteCategoryDialog, DeleteScriptDialog } from "./LibraryDialogs";
import { nameInSentence } from "./nameText";
import { ScriptList } from "./ScriptList";
import { makeScript } from "./scriptFixture";

initCatalogue("en");

const LONG = "Quarterly report ".repeat(30).trim(); // 509 characters
const FSI = "\u2068";
const PDI = "\u2069";

describe("nameInSentence", () => {
  it.each([
    ["a short name stays whole", "Backup", 60, "Backup"],
    ["a name of exactly the limit stays whole", "a".repeat(60), 60, "a".repeat(60)],
    ["a longer name is cut to the limit, its ellipsis included", "a".repeat(61), 60, `${"a".repeat(59)}…`],
    ["emoji are never split", "👩‍👩‍👧‍👦🇯🇵👍🏽x", 3, "👩‍👩‍👧‍👦🇯🇵…"],
  ])("%s", (_case, name, max, shown) => {
    expect(nameInSentence(name, max)).toBe(shown);
  });

  it.each([
    ["a right-to-left override", "\u202Eabc", "\u202Eabc"],
    ["a right-to-left mark", "report\u200F", "report\u200F"],
    ["Hebrew letters", "דוח", "דוח"],
    ["Arabic letters, cut", "تقرير".repeat(20), `${"تقرير".repeat(20).slice(0, 59)}…`],
  ])("%s is isolated from the sentence around it", (_case, name, shown) => {
    expect(nameInSentence(name)).toBe(`${FSI}${shown}${PDI}`);
  });
});

// The element that holds the text is cut by its class and gives the whole text on hover.
function expectCut(element: HTMLElement, whole: string) {
  expect(element.textContent).toBe(whole);
  expect(element.className).toContain("truncate");
  expect(element.getAttribute("title")).toBe(whole);
}

const longScript = makeScript("long", {
  name: LONG,
  description: `${LONG} described`,
  group_name: `\u202E${LONG} 🗂️`,
});

describe("a long name", () => {
  it.each(["list", "grid"] as const)("is cut and whole on hover in the %s", (viewMode) => {
    render(
      <ScriptList
        scripts={[longScript]}
        runningScripts={new Set()}
        viewMode={viewMode}
        onExecute={vi.fn()}
        onEdit={vi.fn()}
        onToggleFavorite={vi.fn()}
        onContextMenu={vi.fn()}
        onReorder={vi.fn()}
      />,
    );
    const item = viewMode === "list" ? screen.getAllByRole("row")[1]! : screen.getByRole("listitem");
    expectCut(within(item).getByText(LONG), LONG);
    expectCut(within(item).getByText(`${LONG} described`), `${LONG} described`);
    expectCut(within(item).getByText(longScript.group_name!), longScript.group_name!);
  });

  it("is shortened in the delete dialog's question and whole on hover", () => {
    render(<DeleteScriptDialog name={LONG} onDelete={vi.fn()} onCancel={vi.fn()} />);
    const question = screen.getByTitle(LONG);
    expect(question.textContent).toContain(`Delete "${LONG.slice(0, 59)}…"?`);
    expect(question.className).toContain("break-words");
  });

  it("is shortened and isolated in the category dialog, with its count in the plural", () => {
    render(
      <DeleteCategoryDialog
        name={`\u202E${LONG}`}
        count={2}
        onKeepScripts={vi.fn()}
        onDeleteScripts={vi.fn()}
        onCancel={vi.fn()}
      />,
    );
    const message = screen.getByTitle(`\u202E${LONG}`);
    expect(message.textContent).toMatch(/…\u2069"\. 2 scripts belong to it\.$/);
    expect(screen.getByRole("button", { name: "Delete category and 2 scripts" })).toBeTruthy();
  });

  it("is cut in the script page's title and whole on hover", () => {
    render(
      <MemoryRouter>
        <ScriptHeader
          onBack={vi.fn()}
          name={LONG}
          description=""
          onNameChange={vi.fn()}
          onDescriptionChange={vi.fn()}
          saveError={null}
          running={false}
          canRun
          onRun={vi.fn()}
          onStop={vi.fn()}
          copied={false}
          onCopyPrompt={vi.fn()}
          showImport={false}
          onImport={vi.fn()}
          panelCollapsed={false}
          onTogglePanel={vi.fn()}
        />
      </MemoryRouter>,
    );
    const title = screen.getByRole("textbox", { name: "Script name" });
    expect(title.getAttribute("title")).toBe(LONG);
    expect(title.className).toContain("text-ellipsis");
  });
});
