import { fireEvent, render } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BundleImportDialog } from "../exchange/BundleImportDialog";
import { ExportDialog } from "../exchange/ExportDialog";
import { ExchangeFailedDialog, ImportChoiceDialog, PasswordPrompt } from "../exchange/ImportDialogs";
import { ExecutionLogDialog } from "../execution/ExecutionLogDialog";
import { installFakeHost, removeFakeHost } from "../platform/fakeHost";
import { DeleteFieldDialog } from "../fields/DeleteFieldDialog";
import { CannotExecuteDialog, DeleteCategoryDialog, DeleteScriptDialog } from "../library/LibraryDialogs";
import { ConfirmDialog } from "./ConfirmDialog";

type Dialog = [string, (way: () => void) => ReactElement];

const noop = () => {};
// Each dialog with the handler Escape must call: its cancel, or its only button.
const dialogs: Dialog[] = [
  ["export", (way) => <ExportDialog onExport={noop} onCancel={way} />],
  ["import failure", (way) => <ExchangeFailedDialog failure={{ action: "import", message: "broken" }} onClose={way} />],
  [
    "password prompt",
    (way) => <PasswordPrompt wrongPassword={false} decrypting={false} onSubmit={noop} onTyping={noop} onCancel={way} />,
  ],
  ["update or new", (way) => <ImportChoiceDialog existingName="A" onUpdate={noop} onCreateNew={noop} onCancel={way} />],
  ["bundle", (way) => <BundleImportDialog category="Tools" entries={[]} onConfirm={noop} onCancel={way} />],
  ["cannot execute", (way) => <CannotExecuteDialog errors={["x"]} onEdit={noop} onCancel={way} />],
  ["delete script", (way) => <DeleteScriptDialog name="A" onDelete={noop} onCancel={way} />],
  [
    "delete category",
    (way) => (
      <DeleteCategoryDialog name="A" count={1} onKeepScripts={noop} onDeleteScripts={noop} onCancel={way} />
    ),
  ],
  ["confirm", (way) => <ConfirmDialog message="Delete?" choices={[{ label: "Delete", tone: "danger", onChoose: noop }]} onCancel={way} />],
  ["delete field", (way) => <DeleteFieldDialog label="path" onDeleteAndCopy={noop} onDelete={noop} onCancel={way} />],
  ["execution log", (way) => <ExecutionLogDialog scriptId="s1" onClose={way} />],
];

// The log dialog reads its runs as it opens: a script without any.
beforeEach(() => {
  installFakeHost(() => Promise.resolve({ ok: true, value: [] }));
});
afterEach(removeFakeHost);

describe("Escape in a dialog", () => {
  it.each(dialogs)("cancels the %s dialog once", (_name, make) => {
    const way = vi.fn();
    render(make(way));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(way).toHaveBeenCalledTimes(1);
  });

  it.each(dialogs)("leaves the %s dialog open while an input method composes", (_name, make) => {
    const way = vi.fn();
    render(make(way));
    fireEvent.keyDown(document.body, { key: "Escape", isComposing: true });
    fireEvent.keyDown(document.body, { key: "Enter" });
    expect(way).not.toHaveBeenCalled();
  });

  it.each(dialogs)("reaches the %s dialog when the focus was in a control that keeps its keys", (_name, make) => {
    // An editor that handles Escape itself and lets no key past it.
    const editor = document.createElement("textarea");
    editor.addEventListener("keydown", (event) => event.stopPropagation());
    document.body.appendChild(editor);
    editor.focus();
    const way = vi.fn();
    try {
      render(make(way));
      expect(document.querySelector('[role="dialog"]')?.contains(document.activeElement)).toBe(true);
      fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
      expect(way).toHaveBeenCalledTimes(1);
    } finally {
      editor.remove();
    }
  });

  it("stops listening when the dialog goes", () => {
    const way = vi.fn();
    const view = render(<ConfirmDialog message="Delete?" choices={[]} onCancel={way} />);
    view.unmount();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(way).not.toHaveBeenCalled();
  });
});
