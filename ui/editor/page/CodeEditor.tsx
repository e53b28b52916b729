import { Suspense } from "react";
import { useTranslation } from "react-i18next";
import type { InputField } from "../../api/types";
import { MonacoEditor } from "../../shell/monaco";
import { usePythonLanguageFeatures } from "../usePythonLanguageFeatures";

export interface CodeEditorProps {
  code: string;
  fields: InputField[];
  /** While the script runs its code cannot change. */
  readOnly: boolean;
  onChange(code: string): void;
}

/** The script's code in the editor, with Python help from the language server. */
export function CodeEditor({ code, fields, readOnly, onChange }: CodeEditorProps) {
  const { t } = useTranslation();
  const onMount = usePythonLanguageFeatures(fields);
  return (
    <Suspense fallback={<p className="p-4 text-sm text-foreground-muted">{t("common.loading")}</p>}>
      <MonacoEditor
        defaultLanguage="python"
        theme="vs-dark"
        value={code}
        onChange={(value) => onChange(value ?? "")}
        onMount={onMount}
        loading={t("common.loading")}
        options={{
          fontSize: 14,
          minimap: { enabled: false },
          fixedOverflowWidgets: true,
          lineNumbers: "on",
          scrollBeyondLastLine: false,
          wordWrap: "on",
          automaticLayout: true,
          tabSize: 4,
          readOnly,
          quickSuggestions: !readOnly,
          suggestOnTriggerCharacters: !readOnly,
        }}
      />
    </Suspense>
  );
}
