import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Script } from "../api";
import { initCatalogue } from "../i18n";
import { ScriptContextMenu } from "./ScriptContextMenu";

initCatalogue("en");

const script = { id: "s1", name: "Backup", group_name: "Daily" } as Script;

function renderMenu() {
  const onMoveTo = vi.fn();
  render(
    <ScriptContextMenu
      script={script}
      x={10}
      y={10}
      categories={["Daily", "Reports"]}
      onClose={vi.fn()}
      onExecute={vi.fn()}
      onEdit={vi.fn()}
      onDuplicate={vi.fn()}
      onCreateShortcut={vi.fn()}
      onExport={vi.fn()}
      onSetSchedule={vi.fn()}
      onMoveTo={onMoveTo}
      onDelete={vi.fn()}
    />,
  );
  fireEvent.click(screen.getByRole("menuitem", { name: /Change Category/ }));
  return { onMoveTo, input: screen.getByRole("textbox") };
}

describe("a new category typed in the script menu", () => {
  it("moves the script on Enter, trimmed", () => {
    const { onMoveTo, input } = renderMenu();
    fireEvent.change(input, { target: { value: "  週報  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onMoveTo).toHaveBeenCalledWith("週報");
  });

  it("waits while an input method composes", () => {
    const { onMoveTo, input } = renderMenu();
    fireEvent.change(input, { target: { value: "しゅうほう" } });
    fireEvent.keyDown(input, { key: "Enter", isComposing: true });
    expect(onMoveTo).not.toHaveBeenCalled();
  });
});
