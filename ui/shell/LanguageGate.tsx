import { useEffect, useRef, useState, type ReactNode } from "react";
import { catalogue } from "../i18n";
import { firstScriptsSettled } from "../library/firstScripts";
import { settleLanguage } from "./languageChoice";
import { settleTheme } from "./themeChoice";

// How long the first screen waits for the library's early records: a longer
// answer is drawn when it comes, after the frame.
const FIRST_SCRIPTS_WAIT_MS = 250;

/**
 * Draws its children only once the stored language and theme are in effect,
 * so the first screen never flashes in the wrong language or colours. Both are
 * asked for at once, so the wait is no longer than for one; the library's
 * early records (if asked for) are awaited alongside, briefly, so the first
 * frame is the whole screen.
 */
export function LanguageGate({ children }: { children: ReactNode }) {
  const [ready, setReady] = useState(false);
  // One settling per gate, even when development mode runs effects twice.
  const settling = useRef<Promise<void> | null>(null);

  useEffect(() => {
    let mounted = true;
    settling.current ??= Promise.all([
      settleLanguage(catalogue),
      settleTheme(),
      firstScriptsSettled(FIRST_SCRIPTS_WAIT_MS),
    ]).then(() => undefined);
    void settling.current.then(() => {
      if (mounted) setReady(true);
    });
    return () => {
      mounted = false;
    };
  }, []);

  return ready ? children : null;
}
