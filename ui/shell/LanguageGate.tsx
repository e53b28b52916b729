import { useEffect, useRef, useState, type ReactNode } from "react";
import { catalogue } from "../i18n";
import { settleLanguage } from "./languageChoice";
import { settleTheme } from "./themeChoice";

/**
 * Draws its children only once the stored language and theme are in effect,
 * so the first screen never flashes in the wrong language or colours. Both are
 * asked for at once, so the wait is no longer than for one.
 */
export function LanguageGate({ children }: { children: ReactNode }) {
  const [ready, setReady] = useState(false);
  // One settling per gate, even when development mode runs effects twice.
  const settling = useRef<Promise<void> | null>(null);

  useEffect(() => {
    let mounted = true;
    settling.current ??= Promise.all([settleLanguage(catalogue), settleTheme()]).then(() => undefined);
    void settling.current.then(() => {
      if (mounted) setReady(true);
    });
    return () => {
      mounted = false;
    };
  }, []);

  return ready ? children : null;
}
