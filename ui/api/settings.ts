import { invoke } from "../platform";

/** null when the setting was never stored. */
export const getSetting = (key: string) => invoke<string | null>("get_setting", { key });

export const setSetting = (key: string, value: string) =>
  invoke<void>("set_setting", { key, value });

export const checkPathExists = (path: string, expectDir: boolean) =>
  invoke<boolean>("check_path_exists", { path, expectDir });

/** Opens a file or folder with the desktop's own program for it. */
export const openPath = (path: string) => invoke<void>("open_path", { path });

export const setBrowserChannel = (id: string, channel: string) =>
  invoke<void>("set_browser_channel", { id, channel });

export const setBrowserKeepOpen = (id: string, keepOpen: boolean) =>
  invoke<void>("set_browser_keep_open", { id, keepOpen });

/** Resolves with the channel of an installed browser. */
export const checkBrowser = () => invoke<string>("check_browser");

export const setWindowOpacity = (opacity: number) =>
  invoke<void>("set_window_opacity", { opacity });

export const applyWindowOpacity = (windowLabel: string, opacity: number) =>
  invoke<void>("apply_window_opacity", { windowLabel, opacity });

export const getAutostartEnabled = () => invoke<boolean>("get_autostart_enabled");

export const setAutostartEnabled = (enabled: boolean) =>
  invoke<void>("set_autostart_enabled", { enabled });
