import { useState } from "react";
import { useTranslation } from "react-i18next";
import { coreEvents, type QuitRequest } from "../api";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { exitApp, useHostEvent } from "../platform";

/**
 * The question the core asks before the program ends while scripts run (the
 * window's close, the window manager's, the tray's "Quit"): the runs end
 * with it. Cancel leaves everything as it was.
 */
export function QuitConfirmation() {
  const { t } = useTranslation();
  const [running, setRunning] = useState<number | null>(null);
  useHostEvent<QuitRequest>(coreEvents.quitRequested, (request) => setRunning(request.running));
  if (running === null) return null;
  return (
    <ConfirmDialog
      message={t("quit.running", { count: running })}
      choices={[
        {
          label: t("quit.quitAndStop"),
          tone: "danger",
          onChoose: () => {
            setRunning(null);
            exitApp().catch((error: unknown) => console.error("Failed to quit:", error));
          },
        },
      ]}
      onCancel={() => setRunning(null)}
      width={360}
    />
  );
}
