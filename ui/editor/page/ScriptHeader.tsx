import { ArrowLeft, Check, Clipboard, FileInput, PanelRightClose, PanelRightOpen, Play, Square } from "lucide-react";
import { useTranslation } from "react-i18next";
import { MAX_TEXT_LENGTH } from "../../api";

export interface ScriptHeaderProps {
  /** Back to the library: the page stores what waits first. */
  onBack(): void;
  name: string;
  description: string;
  onNameChange(name: string): void;
  onDescriptionChange(description: string): void;
  /** Why the last save did not reach the core, until a later one does. */
  saveError: string | null;
  running: boolean;
  canRun: boolean;
  onRun(): void;
  onStop(): void;
  copied: boolean;
  onCopyPrompt(): void;
  showImport: boolean;
  onImport(): void;
  panelCollapsed: boolean;
  onTogglePanel(): void;
}

const button =
  "flex shrink-0 items-center gap-1.5 rounded-md border border-border px-3 py-1.5 text-sm text-foreground hover:bg-surface-200";

/** The bar above the editor: back, name, description, the run and prompt buttons, the panel toggle. */
export function ScriptHeader(props: ScriptHeaderProps) {
  const { t } = useTranslation();
  return (
    <header className="flex items-center gap-2 border-b border-border px-3 py-2">
      <button
        type="button"
        aria-label="Back"
        onClick={props.onBack}
        className="shrink-0 rounded p-1 text-foreground-muted hover:bg-surface-200 hover:text-foreground"
      >
        <ArrowLeft size={18} />
      </button>
      <input
        value={props.name}
        maxLength={MAX_TEXT_LENGTH}
        onChange={(event) => props.onNameChange(event.target.value)}
        placeholder={t("script.namePlaceholder")}
        aria-label={t("script.namePlaceholder")}
        title={props.name}
        className="w-56 min-w-0 rounded-md border border-transparent bg-transparent px-2 py-1 text-base font-semibold text-ellipsis text-foreground outline-none hover:border-border focus:border-brand"
      />
      <input
        value={props.description}
        maxLength={MAX_TEXT_LENGTH}
        onChange={(event) => props.onDescriptionChange(event.target.value)}
        placeholder={t("script.descriptionPlaceholder")}
        aria-label={t("script.descriptionPlaceholder")}
        title={props.description}
        className="min-w-0 flex-1 rounded-md text-ellipsis border border-transparent bg-transparent px-2 py-1 text-sm text-foreground-muted outline-none hover:border-border focus:border-brand"
      />
      {props.saveError !== null && (
        <span
          role="alert"
          title={props.saveError}
          className="max-w-64 shrink truncate text-xs text-danger"
        >
          {t("script.notSaved", { error: props.saveError })}
        </span>
      )}
      {props.running ? (
        <button
          type="button"
          onClick={props.onStop}
          className="flex shrink-0 items-center gap-1.5 rounded-md bg-kanagawa-red px-3 py-1.5 text-sm font-medium text-white hover:opacity-90"
        >
          <Square size={14} />
          {t("common.stop")}
        </button>
      ) : (
        <button
          type="button"
          onClick={props.onRun}
          disabled={!props.canRun}
          title="Ctrl+Enter"
          className="flex shrink-0 items-center gap-1.5 rounded-md bg-brand px-3 py-1.5 text-sm font-medium text-white hover:bg-brand-dark disabled:cursor-not-allowed disabled:opacity-50"
        >
          <Play size={14} />
          {t("common.execute")}
        </button>
      )}
      <button type="button" onClick={props.onCopyPrompt} className={button}>
        {props.copied ? <Check size={14} className="text-kanagawa-green" /> : <Clipboard size={14} />}
        {props.copied ? t("common.copied") : t("editor.prompt")}
      </button>
      {props.showImport && (
        <button type="button" onClick={props.onImport} className={button}>
          <FileInput size={14} />
          {t("fieldsImport.openButton")}
        </button>
      )}
      <button
        type="button"
        onClick={props.onTogglePanel}
        // In English in both languages.
        title={props.panelCollapsed ? "Show panel" : "Hide panel"}
        aria-label={props.panelCollapsed ? "Show panel" : "Hide panel"}
        className="shrink-0 rounded p-1.5 text-foreground-muted hover:bg-surface-200 hover:text-foreground"
      >
        {props.panelCollapsed ? <PanelRightOpen size={16} /> : <PanelRightClose size={16} />}
      </button>
    </header>
  );
}
