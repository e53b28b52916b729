import type { BeforeMount, OnMount } from "@monaco-editor/react";
import { Suspense, useEffect, useRef } from "react";
import { readClipboardText } from "../../api";
import type { InputField } from "../../api/types";
import { wantLayers } from "../../platform/editorLayers";
import { DelayedLoading } from "../../shell/DelayedLoading";
import { MonacoEditor } from "../../shell/monaco";
import { useLightTheme } from "../../shell/useFieldStyle";
import { takeOverPaste } from "../clipboardPaste";
import { usePythonLanguageFeatures } from "../usePythonLanguageFeatures";

export interface CodeEditorProps {
  code: string;
  fields: InputField[];
  /** While the script runs its code cannot change. */
  readOnly: boolean;
  onChange(code: string): void;
}

type Editor = Parameters<OnMount>[0];

/** The texts reported and not yet rendered back that are kept at most. */
const MAX_ECHOES = 64;

// Monaco's light look with a darker text in its menus: its own grey, which the
// menu draws fainter still for the key of each entry, read at 3.2:1 there.
const LIGHT_THEME = "dovex-light";
const defineThemes: BeforeMount = (monaco) => {
  monaco.editor.defineTheme(LIGHT_THEME, { base: "vs", inherit: true, rules: [], colors: { "menu.foreground": "#2b2b2b" } });
};

/**
 * The script's code in the editor, with Python help from the language server.
 * The editor owns the text while the user types: only code that changed
 * elsewhere (a rename, the recorder) is written into it, so no keystroke is
 * overwritten by an older render.
 */
export function CodeEditor({ code, fields, readOnly, onChange }: CodeEditorProps) {
  const languageFeatures = usePythonLanguageFeatures(fields);
  const light = useLightTheme();
  const editor = useRef<Editor | null>(null);
  // The last text the editor reported or was given.
  const known = useRef(code);
  // The texts the editor reported that no render has given back yet: a
  // render of one of them is the page catching up with the keys (an effect
  // can run after newer keys were taken), not a change from elsewhere.
  const echoes = useRef<string[]>([]);

  useEffect(() => {
    const current = editor.current;
    const echo = echoes.current.indexOf(code);
    if (echo >= 0) {
      echoes.current.splice(0, echo + 1);
      return;
    }
    if (!current || code === known.current) return;
    known.current = code;
    echoes.current = [];
    const model = current.getModel();
    if (!model || model.getValue() === code) return;
    // An edit rather than a reset, so that undo can take it back.
    current.pushUndoStop();
    model.pushEditOperations([], [{ range: model.getFullModelRange(), text: code }], () => null);
    current.pushUndoStop();
  }, [code]);

  // Typed into, the editor draws with layers; while the script runs its
  // console may flood, which draws faster without them.
  useEffect(() => (readOnly ? undefined : wantLayers()), [readOnly]);

  const onMount: OnMount = (instance, monaco) => {
    editor.current = instance;
    if (instance.getValue() !== known.current) instance.setValue(known.current);
    languageFeatures(instance, monaco);
    // Before any of the editor's own paste handlers (some listen on its
    // container as the event comes down), which fail in the desktop's web view.
    const onPaste = (event: ClipboardEvent) => {
      if (!(event.target instanceof Node) || !instance.getContainerDomNode().contains(event.target)) return;
      if (instance.getOption(monaco.editor.EditorOption.readOnly)) return;
      takeOverPaste(event, {
        read: readClipboardText,
        insert: (text) => instance.trigger("keyboard", "paste", { text }),
      });
    };
    document.addEventListener("paste", onPaste, true);
    instance.onDidDispose(() => document.removeEventListener("paste", onPaste, true));
  };

  return (
    // Monaco is fetched when the first editor opens.
    <Suspense fallback={<DelayedLoading className="p-4 text-sm text-foreground-muted" />}>
      <MonacoEditor
        defaultLanguage="python"
        // Monaco's own light or dark look, after the page's theme.
        theme={light ? LIGHT_THEME : "vs-dark"}
        beforeMount={defineThemes}
        defaultValue={code}
        onChange={(value) => {
          known.current = value ?? "";
          echoes.current.push(known.current);
          // A page that never gives them back keeps no more than a few.
          if (echoes.current.length > MAX_ECHOES) echoes.current.shift();
          onChange(known.current);
        }}
        onMount={onMount}
        loading={<DelayedLoading className="p-4 text-sm text-foreground-muted" />}
        options={{
          fontSize: 14,
          minimap: { enabled: false },
          fixedOverflowWidgets: true,
          lineNumbers: "on",
          scrollBeyondLastLine: false,
          wordWrap: "on",
          automaticLayout: true,
          tabSize: 4,
          // The text area, as in the desktop program's web view, which has no
          // EditContext: with it, Chromium lost keys typed in quick succession.
          editContext: false,
          readOnly,
          quickSuggestions: !readOnly,
          suggestOnTriggerCharacters: !readOnly,
        }}
      />
    </Suspense>
  );
}
