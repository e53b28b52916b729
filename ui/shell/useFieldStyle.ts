import { useSyncExternalStore } from "react";
import { currentFieldStyle, type FieldStyle } from "./themes";

// The setting page changes the attribute; every field follows without a
// context of its own.
function subscribe(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, {
    attributes: true,
    attributeFilter: ["data-field-style"],
  });
  return () => observer.disconnect();
}

/** The field style on the root element, following its changes. */
export function useFieldStyle(): FieldStyle {
  return useSyncExternalStore(subscribe, currentFieldStyle, () => "border");
}
