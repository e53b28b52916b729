import type { OnMount } from "@monaco-editor/react";
import { useCallback, useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { getCompletions, getDefinition, getHover, getSignature, startLsp } from "../api";
import { createPythonProviders, type FieldForCompletion, type LanguageServer } from "./pythonLanguage";

const server: LanguageServer = {
  completions: getCompletions,
  hover: getHover,
  definition: getDefinition,
  signature: getSignature,
};

// Monaco's own hover box would cover the editor's hovers, and the find box's
// close button sits too low with the editor's font.
const EDITOR_STYLE = [
  ".workbench-hover-container { display: none !important; }",
  ".monaco-editor .find-widget > .button.codicon-widget-close { top: 3px; }",
].join("\n");

interface Disposable {
  dispose(): void;
}

/**
 * Python features for the code editor; the result is the editor's mount
 * handler. The providers always see the latest fields, are registered anew at
 * each mount (dropping the previous ones) and are removed when the page goes.
 */
export function usePythonLanguageFeatures(fields: readonly FieldForCompletion[]): OnMount {
  const { t } = useTranslation();
  const current = useRef({ fields, runtime: t("field.timingRuntime") });
  useEffect(() => {
    current.current = { fields, runtime: t("field.timingRuntime") };
  });
  const registered = useRef<Disposable[]>([]);

  const removeProviders = () => {
    for (const provider of registered.current) provider.dispose();
    registered.current = [];
  };
  useEffect(() => removeProviders, []);

  return useCallback<OnMount>((_editor, monaco) => {
    const style = document.createElement("style");
    style.textContent = EDITOR_STYLE;
    document.head.appendChild(style);
    startLsp().catch(() => {
      // Without the server the editor still edits; only its Python help is missing.
    });
    removeProviders();
    const providers = createPythonProviders({
      server,
      kinds: monaco.languages.CompletionItemKind,
      fields: () => current.current.fields,
      runtimeText: () => current.current.runtime,
    });
    const { languages } = monaco;
    // The providers read only the members of the model and position that the
    // editor always passes; Monaco's types are wider than what they need.
    type Provider<K extends keyof typeof languages> = Parameters<(typeof languages)[K]>[1];
    registered.current = [
      languages.registerCompletionItemProvider("python", providers.completion as unknown as Provider<"registerCompletionItemProvider">),
      languages.registerHoverProvider("python", providers.hover as unknown as Provider<"registerHoverProvider">),
      languages.registerDefinitionProvider("python", providers.definition as unknown as Provider<"registerDefinitionProvider">),
      languages.registerSignatureHelpProvider("python", providers.signature as unknown as Provider<"registerSignatureHelpProvider">),
    ];
  }, []);
}
