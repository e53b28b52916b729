import { invoke } from "./bridge";

/** Opens a web address in the user's browser. */
export function openUrl(url: string): Promise<void> {
  return invoke("plugin:shell|open", { path: url });
}

/** The program's version, as it was built. */
export function appVersion(): Promise<string> {
  return invoke("plugin:app|version");
}

/** Ends the program (and the runs still going). */
export function exitApp(): Promise<void> {
  return invoke("plugin:process|exit", { code: 0 });
}

/** Ends the program and starts it again. */
export function restartApp(): Promise<void> {
  return invoke("plugin:process|restart");
}
