import i18next from "i18next";

import { createDovexrun, type Script } from "../api";
import { saveDialog } from "../platform";

/** The save dialog's one filter: launch files. */
export const shortcutFilter = { name: "Dovex Runner", extensions: ["dovexrun"] };

/**
 * "Create Shortcut": asks where to save a launch file for the script (named
 * after it by default) and writes it there. A cancelled dialog does nothing,
 * and a failure is not shown.
 */
export async function createShortcut(script: Pick<Script, "id" | "name">): Promise<void> {
  try {
    const path = await saveDialog({
      title: i18next.t("fileDialog.createShortcut"),
      defaultPath: `${script.name}.dovexrun`,
      filters: [shortcutFilter],
    });
    if (path === null) return;
    await createDovexrun(script.id, path);
  } catch {
    // Nothing to show: the file is simply not there.
  }
}
