import { useCallback, useEffect, useState } from "react";
import { getSetting, setSetting } from "../../api";

/** A folding flag kept under a settings key: read once when the page opens, written at each toggle. */
export function useStoredToggle(key: string): [boolean, () => void] {
  const [collapsed, setCollapsed] = useState(false);
  useEffect(() => {
    let active = true;
    getSetting(key)
      .then((value) => {
        if (active) setCollapsed(value === "true");
      })
      .catch(() => undefined);
    return () => {
      active = false;
    };
  }, [key]);
  const toggle = useCallback(() => {
    setCollapsed((current) => {
      const next = !current;
      setSetting(key, String(next)).catch(() => undefined);
      return next;
    });
  }, [key]);
  return [collapsed, toggle];
}
