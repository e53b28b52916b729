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
  // Why the last change was not stored; the panel says so until the next change is.
  const [saveFailure, setSaveFailure] = useState<string | null>(null);

  // The switches and choices show their new state at once; a write that fails
  // is said in the panel (the next page load shows what was really stored).
  const stored = (write: Promise<unknown>, failure = "Failed to save a setting:") => {
    write.then(
      () => setSaveFailure(null),
      (error: unknown) => {
        console.error(failure, error);
        setSaveFailure(String(error));
      },
    );
  };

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
    saveFailure,

    changeOpacity(percent: number) {
      setOpacityPercent(percent);
      stored(setWindowOpacity(percent / 100), "Failed to set opacity:");
    },
    chooseTheme(id: string) {
      setTheme(id);
      setRootAttribute("data-theme", id);
      stored(setSetting("theme", id), "Failed to save theme:");
    },
    chooseFieldStyle(id: string) {
      setFieldStyle(id);
      setRootAttribute("data-field-style", id);
      stored(setSetting("field_style", id), "Failed to save field style:");
    },
    toggleRememberLastInput() {
      const on = !rememberLastInput;
      setRememberLastInput(on);
      stored(setSetting("remember_last_input", storedSwitch(on)));
    },
    toggleShowRunnerWindow() {
      const on = !showRunnerWindow;
      setShowRunnerWindow(on);
      stored(setSetting("show_runner_window", storedSwitch(on)));
    },
    // Only the entry's real state is shown: the switch moves once it is written.
    toggleAutostart() {
      const on = !autostart;
      const write = setAutostartEnabled(on);
      stored(write, "Failed to toggle autostart:");
      write.then(() => setAutostart(on), () => undefined);
    },
    chooseConsultCopy(mode: ConsultCopy) {
      setConsultCopy(mode);
      stored(setSetting("dismiss_consult_privacy_warning", storedConsultCopy(mode)));
    },
    chooseLanguage(id: string) {
      stored(i18n.changeLanguage(id).then(() => setSetting("language", id)));
    },
    toggleCheckUpdates() {
      const on = !checkUpdates;
      setCheckUpdates(on);
      stored(setSetting("check_updates", storedSwitch(on)));
    },
  };
}

export type TitleBarSettings = ReturnType<typeof useTitleBarSettings>;
