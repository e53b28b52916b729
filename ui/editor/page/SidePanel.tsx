import { useState } from "react";
import { useTranslation } from "react-i18next";
import { setBrowserChannel, setBrowserKeepOpen } from "../../api";
import type { InputField, Script } from "../../api/types";
import { SelectList } from "../../common/SelectList";
import { FieldEditor } from "../../fields/FieldEditor";
import { CodeRecordingPanel } from "../CodeRecordingPanel";
import { problemLines, type CodeWarning, type PageError } from "../scriptChecks";

export interface SidePanelProps {
  width: number;
  script: Script;
  onScriptChange(script: Script): void;
  code: string;
  onCodeChange(code: string): void;
  fields: InputField[];
  values: Record<string, string>;
  onFieldsChange(fields: InputField[]): void;
  onValuesChange(values: Record<string, string>): void;
  problems: PageError[];
  warnings: CodeWarning[];
  running: boolean;
  onSaveError(error: string | null): void;
}

/** Right of the editor: browser options and recorder (browser scripts), the fields, problems and warnings. */
export function SidePanel(props: SidePanelProps) {
  const { script } = props;
  const { t } = useTranslation();
  const browser = script.script_type === "browser";
  // Why the last change of a browser option did not reach the core.
  const [browserFailure, setBrowserFailure] = useState<string | null>(null);
  /** Stores one browser option; a refusal puts the old value back and says why. */
  const saveBrowserOption = (next: Script, save: Promise<void>, log: string) => {
    const before = script;
    props.onScriptChange(next);
    setBrowserFailure(null);
    save.catch((error: unknown) => {
      console.error(log, error);
      props.onScriptChange(before);
      setBrowserFailure(t("browser.saveFailed", { error: String(error) }));
    });
  };
  return (
    <aside
      data-testid="side-panel"
      style={{ width: props.width }}
      className="flex min-h-0 shrink-0 flex-col gap-3 overflow-y-auto border-l border-border p-3"
    >
      {browser && <BrowserOptions script={script} failure={browserFailure} save={saveBrowserOption} />}
      {browser && (
        <CodeRecordingPanel
          scriptId={script.id}
          onApply={(code) => props.onCodeChange(code)}
          onChannelDetected={(channel) => {
            if (channel === "" || channel === script.browser_channel) return;
            saveBrowserOption(
              { ...script, browser_channel: channel },
              setBrowserChannel(script.id, channel),
              "Failed to sync browser channel:",
            );
          }}
        />
      )}
      <FieldEditor
        scriptId={script.id}
        fields={props.fields}
        values={props.values}
        code={props.code}
        readOnly={props.running}
        onFieldsChange={props.onFieldsChange}
        onValuesChange={props.onValuesChange}
        onCodeChange={props.onCodeChange}
        onSaveError={props.onSaveError}
      />
      {/* Below the fields: its lines come and go as the fields are typed, and move no input. */}
      <ProblemStrip problems={props.problems} warnings={props.warnings} />
    </aside>
  );
}

const BROWSER_CHANNELS = [
  { value: "chrome", label: "Chrome" },
  { value: "msedge", label: "Edge" },
];

interface BrowserOptionsProps {
  script: Script;
  failure: string | null;
  save(next: Script, saving: Promise<void>, log: string): void;
}

function BrowserOptions({ script, failure, save }: BrowserOptionsProps) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-2 rounded-md border border-border p-3 text-sm">
      <label className="flex items-center justify-between gap-2">
        <span className="text-foreground-muted">{t("browser.label")}</span>
        <SelectList
          aria-label={t("browser.label")}
          value={script.browser_channel}
          options={BROWSER_CHANNELS}
          onChange={(channel) => {
            save({ ...script, browser_channel: channel }, setBrowserChannel(script.id, channel), "Failed to save browser channel:");
          }}
          className="rounded-md border border-border bg-surface-100 px-2 py-1 text-foreground"
        />
      </label>
      <label className="flex items-start gap-2" title={t("browser.keepOpenHint")}>
        <input
          type="checkbox"
          checked={script.browser_keep_open}
          onChange={(event) => {
            const keepOpen = event.target.checked;
            save(
              { ...script, browser_keep_open: keepOpen },
              setBrowserKeepOpen(script.id, keepOpen),
              "Failed to save browser keep_open:",
            );
          }}
          className="mt-0.5"
        />
        <span className="flex flex-col">
          <span className="text-foreground">{t("browser.keepOpen")}</span>
          <span className="text-xs text-foreground-subtle">{t("browser.keepOpenHint")}</span>
        </span>
      </label>
      {failure !== null && (
        <p role="alert" className="text-xs break-words text-danger">
          {failure}
        </p>
      )}
    </div>
  );
}

function ProblemStrip({ problems, warnings }: { problems: PageError[]; warnings: CodeWarning[] }) {
  const { t } = useTranslation();
  const lines = problemLines(problems, t);
  if (lines.length === 0 && warnings.length === 0) return null;
  return (
    <div data-testid="problem-strip" className="flex flex-col gap-1 text-xs">
      {lines.map((line) => (
        <p key={line} className="text-danger">
          {line}
        </p>
      ))}
      {warnings.map((warning) => (
        <div key={warning.technical} className="flex flex-col">
          <code className="font-mono text-warning">{warning.technical}</code>
          <span className="text-foreground-muted">{warning.plain}</span>
        </div>
      ))}
    </div>
  );
}
