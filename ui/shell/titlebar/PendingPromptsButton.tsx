import { Inbox } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { coreEvents, countPendingPrompts, getTrayShown, showPendingPrompts, type TrayPresence } from "../../api";
import { useHostEvent } from "../../platform";

/**
 * The number of input requests waiting, where no notification-area icon
 * shows it as its badge: a press opens the runner window on them.
 */
export function PendingPromptsButton() {
  const { t } = useTranslation();
  // Assumed shown until the core says otherwise, so the bar does not flicker.
  const [trayShown, setTrayShown] = useState(true);
  const [count, setCount] = useState(0);
  const refresh = useCallback(() => {
    countPendingPrompts().then(setCount, () => undefined);
  }, []);
  useEffect(() => {
    getTrayShown().then(setTrayShown, () => undefined);
    refresh();
  }, [refresh]);
  useHostEvent<TrayPresence>(coreEvents.trayPresence, (presence) => setTrayShown(presence.shown));
  useHostEvent(coreEvents.pendingPromptsUpdated, refresh);

  if (trayShown || count <= 0) return null;
  const label = t("titleBarPending.label", { count });
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={() => {
        showPendingPrompts().catch((error: unknown) => console.error("Failed to open the Runner:", error));
      }}
      className="mr-1 flex h-7 items-center gap-1 rounded-full bg-kanagawa-red px-2.5 text-xs font-semibold text-white hover:opacity-90"
    >
      <Inbox size={13} />
      {count > 9 ? "9+" : count}
    </button>
  );
}
