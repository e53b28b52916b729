import { useSyncExternalStore } from "react";
import { currentFieldStyle, currentThemeIsLight, type FieldStyle } from "./themes";

// The settings change the root element's attributes; what follows them needs
// no context of its own.
function watchRoot(attribute: string) {
  return (onChange: () => void): (() => void) => {
    const observer = new MutationObserver(onChange);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: [attribute] });
    return () => observer.disconnect();
  };
}

const watchFieldStyle = watchRoot("data-field-style");
const watchTheme = watchRoot("data-theme");

/** The field style on the root element, following its changes. */
export function useFieldStyle(): FieldStyle {
  return useSyncExternalStore(watchFieldStyle, currentFieldStyle, () => "border");
}

/** Whether the theme on the root element is a light one, following its changes. */
export function useLightTheme(): boolean {
  return useSyncExternalStore(watchTheme, currentThemeIsLight, () => false);
}
