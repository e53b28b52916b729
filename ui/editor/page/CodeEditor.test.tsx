import { act, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { initCatalogue } from "../../i18n";
import { CodeEditor } from "./CodeEditor";

initCatalogue("en");

// A stand-in for Monaco: a text the "user" changes, which reports each change
// as the editor does, and takes what the component writes into it.
const editor = vi.hoisted(() => {
  const state: { text: string; report(text: string): void } = { text: "", report: () => undefined };
  const model = {
    getValue: () => state.text,
    getFullModelRange: () => ({}),
    pushEditOperations: (_before: unknown, edits: { text: string }[]) => {
      state.text = edits[0]?.text ?? state.text;
    },
  };
  const instance = {
    getValue: () => state.text,
    setValue: (text: string) => {
      state.text = text;
    },
    getModel: () => model,
    pushUndoStop: () => undefined,
    getContainerDomNode: () => document.body,
    getOption: () => false,
    onDidDispose: () => undefined,
  };
  return {
    state,
    instance,
    type(text: string) {
      state.text = text;
      state.report(text);
    },
  };
});

vi.mock("../../shell/monaco", () => ({
  MonacoEditor: (props: { defaultValue: string; onChange(value: string): void; onMount(...args: unknown[]): void }) => {
    editor.state.report = props.onChange;
    if (!editor.state.text) {
      editor.state.text = props.defaultValue;
      props.onMount(editor.instance, { editor: { EditorOption: {} }, languages: {} });
    }
    return null;
  },
}));

vi.mock("../usePythonLanguageFeatures", () => ({ usePythonLanguageFeatures: () => () => undefined }));

describe("CodeEditor", () => {
  it("keeps what was typed when the page renders an older text the editor reported, and takes a text from elsewhere", () => {
    const reported: string[] = [];
    const view = render(<CodeEditor code="a" fields={[]} readOnly={false} onChange={(code) => reported.push(code)} />);
    const show = (code: string) =>
      view.rerender(<CodeEditor code={code} fields={[]} readOnly={false} onChange={(code) => reported.push(code)} />);

    // Two keys, and the page catches up with the first only after the second.
    act(() => {
      editor.type("ab");
      editor.type("abc");
    });
    show("ab");
    expect(editor.state.text).toBe("abc");
    show("abc");
    expect(editor.state.text).toBe("abc");
    expect(reported).toEqual(["ab", "abc"]);

    // A text the editor never reported (a rename, the recorder) is written in.
    show("print('recorded')");
    expect(editor.state.text).toBe("print('recorded')");
    // After which an echo of an earlier key is no echo any more.
    show("abc");
    expect(editor.state.text).toBe("abc");
  });

  it("asks for drawing with layers while it can be typed into, not while the script runs, nor once it is gone", () => {
    const told = vi.fn();
    (window as { webkit?: unknown }).webkit = { messageHandlers: { dovexLayers: { postMessage: told } } };
    const view = render(<CodeEditor code="a" fields={[]} readOnly={false} onChange={() => undefined} />);
    expect(told.mock.calls).toEqual([[true]]);
    view.rerender(<CodeEditor code="a" fields={[]} readOnly onChange={() => undefined} />);
    expect(told.mock.calls).toEqual([[true], [false]]);
    view.rerender(<CodeEditor code="a" fields={[]} readOnly={false} onChange={() => undefined} />);
    view.unmount();
    expect(told.mock.calls).toEqual([[true], [false], [true], [false]]);
    delete (window as { webkit?: unknown }).webkit;
  });
});
