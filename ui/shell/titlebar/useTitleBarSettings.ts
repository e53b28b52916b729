import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  getAutostartEnabled,
  setAutostartEnabled,
  setSetting,
  setWindowOpacity,
} from "../../api";
import { type ConsultCopy, loadSettings, storedConsultCopy } from "./settingsLoad";

function setRootAttribute(name: "data-theme" | "data-field-style", value: string): void {
  document.documentElement.setAttribute(name, value);
}

// Writes that the user need not hear about: the page keeps what it shows.
function quietly(write: Promise<unknown>, failure: string): void {
  write.catch((error: unknown) => console.error(failure, error));
}

// The switches and choices below show their new state at once and say nothing
// of a failed write: the next page load shows what was really stored.
function unreported(write: Promise<unknown>): void {
  write.catch(() => undefined);
}

const storedSwitch = (on: boolean) => (on ? "true" : "false");

/**
 * The user's settings as the title bar shows them: read once when it mounts,
 * each change applied at once and then written.
 */
export function useTitleBarSettings() {
  const { i18n } = useTranslation();
  const [opacityPercent, setOpacityPercent] = useState(100);
  const [theme, setTheme] = useState("kanagawa");
  const [fieldStyle, setFieldStyle] = useState("border");
  const [rememberLastInput, setRememberLastInput] = useState(true);
  const [showRunnerWindow, setShowRunnerWindow] = useState(true);
  const [consultCopy, setConsultCopy] = useState<ConsultCopy>("ask");
  const [checkUpdates, setCheckUpdates] = useState(true);
  const [autostart, setAutostart] = useState(false);

  useEffect(() => {
    let active = true;
    loadSettings().then(
      (loaded) => {
        if (!active) return;
        if (loaded.opacityPercent !== undefined) setOpacityPercent(loaded.opacityPercent);
        if (loaded.theme !== undefined) {
          setTheme(loaded.theme);
          setRootAttribute("data-theme", loaded.theme);
        }
        if (loaded.rememberLastInput !== undefined) setRememberLastInput(loaded.rememberLastInput);
        setFieldStyle(loaded.fieldStyle);
        setRootAttribute("data-field-style", loaded.fieldStyle);
        if (loaded.checkUpdates !== undefined) setCheckUpdates(loaded.checkUpdates);
        if (loaded.language !== undefined && loaded.language !== i18n.language) {
          void i18n.changeLanguage(loaded.language);
        }
        setConsultCopy(loaded.consultCopy);
        if (loaded.showRunnerWindow !== undefined) setShowRunnerWindow(loaded.showRunnerWindow);
      },
      (error: unknown) => console.error("Failed to load settings:", error),
    );
    // Apart from the others: the switch shows whether the autostart entry exists.
    getAutostartEnabled().then(
      (enabled) => {
        if (active) setAutostart(enabled);
      },
      () => undefined,
    );
    return () => {
      active = false;
    };
    // Once per page load; a language switched later is the user's own.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return {
    opacityPercent,
    theme,
    fieldStyle,
    rememberLastInput,
    showRunnerWindow,
    consultCopy,
    checkUpdates,
    autostart,
    language: i18n.language,

    changeOpacity(percent: number) {
      setOpacityPercent(percent);
      quietly(setWindowOpacity(percent / 100), "Failed to set opacity:");
    },
    chooseTheme(id: string) {
      setTheme(id);
      setRootAttribute("data-theme", id);
      quietly(setSetting("theme", id), "Failed to save theme:");
    },
    chooseFieldStyle(id: string) {
      setFieldStyle(id);
      setRootAttribute("data-field-style", id);
      quietly(setSetting("field_style", id), "Failed to save field style:");
    },
    toggleRememberLastInput() {
      const on = !rememberLastInput;
      setRememberLastInput(on);
      unreported(setSetting("remember_last_input", storedSwitch(on)));
    },
    toggleShowRunnerWindow() {
      const on = !showRunnerWindow;
      setShowRunnerWindow(on);
      unreported(setSetting("show_runner_window", storedSwitch(on)));
    },
    // Only the entry's real state is shown: the switch moves once it is written.
    toggleAutostart() {
      const on = !autostart;
      setAutostartEnabled(on).then(
        () => setAutostart(on),
        (error: unknown) => console.error("Failed to toggle autostart:", error),
      );
    },
    chooseConsultCopy(mode: ConsultCopy) {
      setConsultCopy(mode);
      unreported(setSetting("dismiss_consult_privacy_warning", storedConsultCopy(mode)));
    },
    chooseLanguage(id: string) {
      unreported(i18n.changeLanguage(id).then(() => setSetting("language", id)));
    },
    toggleCheckUpdates() {
      const on = !checkUpdates;
      setCheckUpdates(on);
      unreported(setSetting("check_updates", storedSwitch(on)));
    },
  };
}

export type TitleBarSettings = ReturnType<typeof useTitleBarSettings>;
