import type { ReactNode, Ref } from "react";
import { useTranslation } from "react-i18next";
import { SelectList } from "../../common/SelectList";
import { FIELD_STYLES, THEMES } from "../themes";
import type { ConsultCopy } from "./settingsLoad";
import { Switch } from "./Switch";
import type { TitleBarSettings } from "./useTitleBarSettings";

/** The interface languages, by id, with the name each is known by in itself. */
export const LANGUAGES = [
  { id: "en", label: "English" },
  { id: "ja", label: "日本語" },
] as const;

const CONSULT_COPY_MODES: readonly ConsultCopy[] = ["ask", "masked", "raw"];

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-2">
      <span className="text-xs text-foreground-muted">{label}</span>
      {children}
    </div>
  );
}

function SwitchRow({
  label,
  description,
  on,
  onToggle,
}: {
  label: string;
  description?: string;
  on: boolean;
  onToggle: () => void;
}) {
  return (
    <div className="flex items-start justify-between gap-3">
      <div className="flex min-w-0 flex-col gap-0.5">
        <span className="text-xs text-foreground-muted">{label}</span>
        {description && (
          <span className="text-[10px] leading-snug text-foreground-muted">{description}</span>
        )}
      </div>
      <Switch on={on} label={label} onToggle={onToggle} />
    </div>
  );
}

function Choice({
  selected,
  onClick,
  children,
}: {
  selected: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onClick}
      // Sized by its label, never cut: a row of choices wraps instead.
      className={`min-w-0 flex-auto rounded-md border px-2 py-1.5 text-xs transition-colors ${
        selected
          ? "border-brand bg-brand/15 text-foreground"
          : "border-border text-foreground-muted hover:bg-surface-200 hover:text-foreground"
      }`}
    >
      {children}
    </button>
  );
}

function ThemeSelect({ theme, onChoose }: { theme: string; onChoose: (id: string) => void }) {
  const { t } = useTranslation();
  const preview = THEMES.find((entry) => entry.id === theme)?.preview ?? "#000";
  return (
    <SelectList
      aria-label={t("settings.theme")}
      value={theme}
      options={THEMES.map((entry) => ({ value: entry.id, label: entry.label }))}
      onChange={onChoose}
      className="w-full rounded-md border border-border bg-surface-100 py-1.5 pr-2.5 pl-2 text-xs text-foreground outline-none focus:border-brand"
      trailing={
        <span
          data-testid="theme-swatch"
          className="h-3 w-3 shrink-0 rounded-full border border-border-strong"
          style={{ background: preview }}
        />
      }
    />
  );
}

/** The settings menu at the window's right edge, below the title bar. */
export function SettingsPanel({
  settings,
  closing,
  ref,
}: {
  settings: TitleBarSettings;
  closing: boolean;
  ref: Ref<HTMLDivElement>;
}) {
  const { t } = useTranslation();
  return (
    <div
      ref={ref}
      data-testid="settings-panel"
      className={`fixed top-11 right-0 bottom-0 z-40 flex w-64 flex-col gap-5 overflow-y-auto border-l border-border bg-background p-4 shadow-2xl ${
        closing ? "animate-slide-right-out" : "animate-slide-left"
      }`}
    >
      {settings.saveFailure !== null && (
        <p role="alert" className="text-xs break-words text-danger">
          {t("settings.saveFailed", { error: settings.saveFailure })}
        </p>
      )}
      <Row label={t("settings.theme")}>
        <ThemeSelect theme={settings.theme} onChoose={settings.chooseTheme} />
      </Row>
      <Row label={t("settings.fieldStyle")}>
        <div className="grid grid-cols-2 gap-1.5">
          {FIELD_STYLES.map((style) => (
            <Choice
              key={style}
              selected={settings.fieldStyle === style}
              onClick={() => settings.chooseFieldStyle(style)}
            >
              {t(`fieldStyle.${style}`)}
            </Choice>
          ))}
        </div>
      </Row>
      <SwitchRow
        label={t("settings.rememberLastInput")}
        on={settings.rememberLastInput}
        onToggle={settings.toggleRememberLastInput}
      />
      <SwitchRow
        label={t("settings.showRunnerWindow")}
        on={settings.showRunnerWindow}
        onToggle={settings.toggleShowRunnerWindow}
      />
      <SwitchRow
        label={t("schedule.autostartLabel")}
        description={t("schedule.autostartDescription")}
        on={settings.autostart}
        onToggle={settings.toggleAutostart}
      />
      <Row label={t("settings.consultCopy")}>
        <div className="flex flex-wrap gap-1.5">
          {CONSULT_COPY_MODES.map((mode) => (
            <Choice
              key={mode}
              selected={settings.consultCopy === mode}
              onClick={() => settings.chooseConsultCopy(mode)}
            >
              {t(`settings.consultCopy_${mode}`)}
            </Choice>
          ))}
        </div>
      </Row>
      <Row label="Language">
        <div className="flex gap-1.5">
          {LANGUAGES.map((language) => (
            <Choice
              key={language.id}
              selected={settings.language === language.id}
              onClick={() => settings.chooseLanguage(language.id)}
            >
              {language.label}
            </Choice>
          ))}
        </div>
      </Row>
      <SwitchRow
        label={t("settings.autoUpdateCheck")}
        on={settings.checkUpdates}
        onToggle={settings.toggleCheckUpdates}
      />
    </div>
  );
}
