import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

/**
 * How long a wait stays without a word. Most answers come sooner, and a
 * "Loading…" drawn for a frame or two only flickers before what was awaited.
 */
export const LOADING_DELAY_MS = 400;

/**
 * "Loading…" for a place whose content is awaited, drawn only once the wait
 * has lasted LOADING_DELAY_MS; until then the place stays empty. Unmount it
 * when the content arrives.
 */
export function DelayedLoading({ className }: { className: string }) {
  const { t } = useTranslation();
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setShown(true), LOADING_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
  return shown ? <p className={className}>{t("common.loading")}</p> : null;
}
