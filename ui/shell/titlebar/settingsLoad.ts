import { getSetting } from "../../api";

/** How the console's consult prompt copies entered values. */
export type ConsultCopy = "ask" | "masked" | "raw";

/** The settings the title bar reads when it mounts, in the order it asks for them. */
export const TITLE_BAR_SETTING_KEYS = [
  "window_opacity",
  "theme",
  "remember_last_input",
  "field_style",
  "check_updates",
  "language",
  "dismiss_consult_privacy_warning",
  "show_runner_window",
] as const;

export type TitleBarSettingKey = (typeof TITLE_BAR_SETTING_KEYS)[number];
export type StoredSettings = Record<TitleBarSettingKey, string | null | undefined>;

/**
 * What the stored settings change. A member that is missing leaves the title
 * bar's default; the field style is always given, since a missing one still
 * sets the page's attribute to the default.
 */
export interface LoadedSettings {
  opacityPercent?: number;
  theme?: string;
  rememberLastInput?: boolean;
  fieldStyle: string;
  checkUpdates?: boolean;
  language?: string;
  consultCopy: ConsultCopy;
  showRunnerWindow?: boolean;
}

const given = (value: string | null | undefined): value is string =>
  value !== null && value !== undefined && value !== "";

// A switch is on unless it holds exactly "false"; a missing one keeps its default.
const switchOf = (value: string | null | undefined): boolean | undefined =>
  value === null || value === undefined ? undefined : value !== "false";

/** Reads the stored texts the way the title bar applies them. */
export function readSettings(stored: StoredSettings): LoadedSettings {
  const loaded: LoadedSettings = {
    fieldStyle: given(stored.field_style) ? stored.field_style : "border",
    consultCopy:
      stored.dismiss_consult_privacy_warning === "masked" ||
      stored.dismiss_consult_privacy_warning === "raw"
        ? stored.dismiss_consult_privacy_warning
        : "ask",
  };
  if (given(stored.window_opacity)) {
    const percent = Math.round(Number(stored.window_opacity) * 100);
    if (Number.isFinite(percent)) loaded.opacityPercent = percent;
  }
  if (given(stored.theme)) loaded.theme = stored.theme;
  if (given(stored.language)) loaded.language = stored.language;
  const remember = switchOf(stored.remember_last_input);
  if (remember !== undefined) loaded.rememberLastInput = remember;
  const updates = switchOf(stored.check_updates);
  if (updates !== undefined) loaded.checkUpdates = updates;
  const runner = switchOf(stored.show_runner_window);
  if (runner !== undefined) loaded.showRunnerWindow = runner;
  return loaded;
}

/**
 * Asks for all eight settings at once. All or nothing: one failing read
 * rejects the whole load with its error, so no half-read state is applied.
 */
export async function loadSettings(): Promise<LoadedSettings> {
  const values = await Promise.all(TITLE_BAR_SETTING_KEYS.map((key) => getSetting(key)));
  const stored = Object.fromEntries(
    TITLE_BAR_SETTING_KEYS.map((key, index) => [key, values[index]]),
  ) as StoredSettings;
  return readSettings(stored);
}

/** What the consult-copy choice is stored as: "ask" is the empty text. */
export function storedConsultCopy(mode: ConsultCopy): string {
  return mode === "ask" ? "" : mode;
}
