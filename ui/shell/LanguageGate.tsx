import { useEffect, useRef, useState, type ReactNode } from "react";
import { catalogue } from "../i18n";
import { settleLanguage } from "./languageChoice";

/**
 * Draws its children only once the stored language is in effect, so the first
 * screen never flashes in the wrong language.
 */
export function LanguageGate({ children }: { children: ReactNode }) {
  const [ready, setReady] = useState(false);
  // One settling per gate, even when development mode runs effects twice.
  const settling = useRef<Promise<void> | null>(null);

  useEffect(() => {
    let mounted = true;
    settling.current ??= settleLanguage(catalogue);
    void settling.current.then(() => {
      if (mounted) setReady(true);
    });
    return () => {
      mounted = false;
    };
  }, []);

  return ready ? children : null;
}
