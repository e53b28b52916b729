// The colour themes and field styles a user can pick. The colours themselves
// live in themes.css; this module names the themes and switches them.

export const THEMES = [
  { id: "kanagawa", label: "Kanagawa", preview: "#0a0a0a", tone: "dark" },
  { id: "midnight", label: "Midnight", preview: "#0b0d1a", tone: "dark" },
  { id: "forest", label: "Forest", preview: "#0a100c", tone: "dark" },
  { id: "amber", label: "Amber", preview: "#0e0c0a", tone: "dark" },
  { id: "nord", label: "Nord", preview: "#2e3440", tone: "dark" },
  { id: "monokai", label: "Monokai", preview: "#272822", tone: "dark" },
  { id: "rosepine", label: "Rosé Pine", preview: "#191724", tone: "dark" },
  { id: "snow", label: "Snow", preview: "#ffffff", tone: "light" },
  { id: "solarized", label: "Solarized", preview: "#fdf6e3", tone: "light" },
  { id: "catppuccin-latte", label: "Catppuccin Latte", preview: "#eff1f5", tone: "light" },
] as const;

export type ThemeId = (typeof THEMES)[number]["id"];

/** How input fields are drawn; the first is the default. */
export const FIELD_STYLES = ["border", "gradient", "pill", "minimal"] as const;

export type FieldStyle = (typeof FIELD_STYLES)[number];

/** Whether the theme in effect on the root element is a light one; a missing or unknown id is the default, dark. */
export function currentThemeIsLight(): boolean {
  const id = document.documentElement.getAttribute("data-theme");
  return THEMES.some((theme) => theme.id === id && theme.tone === "light");
}

export function applyTheme(id: ThemeId): void {
  document.documentElement.setAttribute("data-theme", id);
}

export function applyFieldStyle(id: FieldStyle): void {
  document.documentElement.setAttribute("data-field-style", id);
}

/** The field style in effect: missing or unknown values mean the default. */
export function currentFieldStyle(): FieldStyle {
  const value = document.documentElement.getAttribute("data-field-style");
  return FIELD_STYLES.find((style) => style === value) ?? "border";
}

const FIELD_TYPE_COLORS: Record<string, string> = {
  text: "var(--accent-blue)",
  number: "var(--accent-orange)",
  select: "var(--accent-purple)",
  file: "var(--accent-green)",
  directory: "var(--accent-teal)",
  checkbox: "var(--accent-pink)",
  date: "var(--accent-yellow)",
  // Fallbacks keep these readable under a theme without the accent.
  username: "var(--accent-cyan, var(--accent-teal))",
  password: "var(--accent-red, var(--accent-pink))",
};

/** The accent colour that marks an input field of this type. */
export function fieldTypeColor(type: string): string {
  return Object.hasOwn(FIELD_TYPE_COLORS, type)
    ? (FIELD_TYPE_COLORS[type] as string)
    : "var(--accent-blue)";
}
