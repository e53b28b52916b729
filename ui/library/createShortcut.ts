import i18next from "i18next";

import { createDovexrun, type Script } from "../api";
import { saveDialog } from "../platform";

/** The save dialog's one filter: launch files. */
export const shortcutFilter = { name: "Dovex Runner", extensions: ["dovexrun"] };

/** The file the core writes for a chosen path: the extension is added when missing. */
export const shortcutPath = (chosen: string) => (chosen.endsWith(".dovexrun") ? chosen : `${chosen}.dovexrun`);

/**
 * "Create Shortcut": asks where to save a launch file for the script (named
 * after it by default) and writes it there. Answers the written file's path;
 * null when the dialog was cancelled or the file could not be written (a
 * failure is not shown).
 */
export async function createShortcut(script: Pick<Script, "id" | "name">): Promise<string | null> {
  try {
    const path = await saveDialog({
      title: i18next.t("fileDialog.createShortcut"),
      defaultPath: `${script.name}.dovexrun`,
      filters: [shortcutFilter],
    });
    if (path === null) return null;
    await createDovexrun(script.id, path);
    return shortcutPath(path);
  } catch {
    // Nothing to show: the file is simply not there.
    return null;
  }
}
