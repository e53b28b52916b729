import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Script } from "../api";
import { initCatalogue } from "../i18n";
import { ScriptContextMenu } from "./ScriptContextMenu";

initCatalogue("en");

const script = { id: "s1", name: "Backup", group_name: "Daily" } as Script;

function renderMenu(running = false) {
  const onMoveTo = vi.fn();
  const onExecute = vi.fn();
  const onStop = vi.fn();
  render(
    <ScriptContextMenu
      script={script}
      x={10}
      y={10}
      categories={["Daily", "Reports"]}
      onClose={vi.fn()}
      running={running}
      onExecute={onExecute}
      onStop={onStop}
      onEdit={vi.fn()}
      onDuplicate={vi.fn()}
      onCreateShortcut={vi.fn()}
      onExport={vi.fn()}
      onSetSchedule={vi.fn()}
      onMoveTo={onMoveTo}
      onDelete={vi.fn()}
    />,
  );
  return { onMoveTo, onExecute, onStop };
}

function openCategories() {
  const calls = renderMenu();
  fireEvent.click(screen.getByRole("menuitem", { name: /Change Category/ }));
  return { ...calls, input: screen.getByRole("textbox") };
}

describe("the first item of the script menu", () => {
  it.each([
    ["an idle script", false, "Execute", "Stop", "onExecute"],
    ["a running script", true, "Stop", "Execute", "onStop"],
  ] as const)("%s: %s", (_what, running, shown, absent, called) => {
    const calls = renderMenu(running);
    expect(screen.queryByRole("menuitem", { name: absent })).toBeNull();
    fireEvent.click(screen.getByRole("menuitem", { name: shown }));
    expect(calls[called]).toHaveBeenCalledTimes(1);
  });
});

describe("a new category typed in the script menu", () => {
  it("moves the script on Enter, trimmed", () => {
    const { onMoveTo, input } = openCategories();
    fireEvent.change(input, { target: { value: "  週報  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onMoveTo).toHaveBeenCalledWith("週報");
  });

  it("waits while an input method composes", () => {
    const { onMoveTo, input } = openCategories();
    fireEvent.change(input, { target: { value: "しゅうほう" } });
    fireEvent.keyDown(input, { key: "Enter", isComposing: true });
    expect(onMoveTo).not.toHaveBeenCalled();
  });
});
