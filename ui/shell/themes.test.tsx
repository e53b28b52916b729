import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { applyFieldStyle, applyTheme, FIELD_STYLES, fieldTypeColor, THEMES } from "./themes";
import { useFieldStyle } from "./useFieldStyle";

// The stylesheets' source text, as written (vitest does not process CSS).
const source = (name: string) => readFileSync(new URL(name, import.meta.url), "utf8");
const themesCss = source("./themes.css");
const styles = source("./styles.css");

const VARIABLES = [
  "studio", "background", "surface-100", "surface-200", "surface-300", "surface-400",
  "border", "border-strong", "row-divider", "foreground", "foreground-muted",
  "foreground-subtle", "brand", "brand-dark", "accent-red", "accent-orange",
  "accent-yellow", "accent-green", "accent-teal", "accent-blue", "accent-purple",
  "accent-pink", "accent-cyan", "scrollbar-thumb", "scrollbar-hover", "selection",
];

/** Each rule block of the stylesheet: its selectors and its custom properties. */
function parseBlocks(css: string) {
  const withoutComments = css.replace(/\/\*[\s\S]*?\*\//g, "");
  return [...withoutComments.matchAll(/([^{}]+)\{([^{}]*)\}/g)].map(([, selectors, body]) => ({
    selectors: (selectors ?? "").split(",").map((s) => s.trim()),
    variables: new Map(
      [...(body ?? "").matchAll(/--([\w-]+)\s*:\s*([^;]+);/g)].map(([, name, value]) => [name, value?.trim()]),
    ),
  }));
}

const blocks = parseBlocks(themesCss);
const blockFor = (selector: string) => blocks.find((block) => block.selectors.includes(selector));

afterEach(() => {
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("data-field-style");
});

describe("themes", () => {
  it("lists the ten themes in order", () => {
    expect(THEMES.map(({ id, label }) => `${id}:${label}`)).toEqual([
      "kanagawa:Kanagawa",
      "midnight:Midnight",
      "forest:Forest",
      "amber:Amber",
      "nord:Nord",
      "monokai:Monokai",
      "rosepine:Rosé Pine",
      "snow:Snow",
      "solarized:Solarized",
      "catppuccin-latte:Catppuccin Latte",
    ]);
  });

  it.each(THEMES.map((theme) => [theme.id, theme] as const))(
    "%s sets every variable once, and its preview is its background",
    (id, theme) => {
      const block = blockFor(`[data-theme="${id}"]`);
      expect(block, `no rule for ${id}`).toBeDefined();
      expect([...(block?.variables.keys() ?? [])].sort()).toEqual([...VARIABLES].sort());
      expect(block?.variables.get("background")?.toLowerCase()).toBe(theme.preview);
    },
  );

  it("applies kanagawa before any theme is chosen", () => {
    expect(blockFor(":root")).toBe(blockFor('[data-theme="kanagawa"]'));
    expect(blocks.filter((block) => block.variables.size > 0)).toHaveLength(THEMES.length);
  });

  it("binds the colour names only to variables every theme sets", () => {
    const used = [...styles.matchAll(/--color-[\w-]+:\s*var\(--([\w-]+)\)/g)].map(([, name]) => name);
    expect(used.length).toBeGreaterThanOrEqual(19);
    expect(used.filter((name) => !VARIABLES.includes(name ?? ""))).toEqual([]);
  });

  it("names a colour emoji face in the text stack, one the machine's set-up installs", () => {
    const stack = /--font-sans:\s*([^;]+);/.exec(styles)?.[1]?.split(",").map((family) => family.trim());
    expect(stack).toContain('"Noto Color Emoji"');
    expect(stack?.at(-1)).toBe("sans-serif");
    expect(source("../../scripts/setup.sh")).toMatch(/^\s+[^#\n]*\bfonts-noto-color-emoji\b/m);
  });
});

describe("switching", () => {
  it("sets the root element's attributes", () => {
    applyTheme("nord");
    applyFieldStyle("pill");
    expect(document.documentElement.dataset).toMatchObject({ theme: "nord", fieldStyle: "pill" });
  });

  it("follows the field style on the root element, defaulting to border", async () => {
    const { result } = renderHook(() => useFieldStyle());
    expect(result.current).toBe("border");

    for (const style of FIELD_STYLES.slice(1)) {
      act(() => applyFieldStyle(style));
      await waitFor(() => expect(result.current).toBe(style));
    }
    act(() => document.documentElement.setAttribute("data-field-style", "wavy"));
    await waitFor(() => expect(result.current).toBe("border"));
    act(() => applyFieldStyle("gradient"));
    await waitFor(() => expect(result.current).toBe("gradient"));
    act(() => document.documentElement.removeAttribute("data-field-style"));
    await waitFor(() => expect(result.current).toBe("border"));
  });
});

describe("fieldTypeColor", () => {
  it.each([
    ["text", "var(--accent-blue)"],
    ["number", "var(--accent-orange)"],
    ["select", "var(--accent-purple)"],
    ["file", "var(--accent-green)"],
    ["directory", "var(--accent-teal)"],
    ["checkbox", "var(--accent-pink)"],
    ["date", "var(--accent-yellow)"],
    ["username", "var(--accent-cyan, var(--accent-teal))"],
    ["password", "var(--accent-red, var(--accent-pink))"],
    ["color", "var(--accent-blue)"],
    ["toString", "var(--accent-blue)"],
  ])("%s → %s", (type, colour) => {
    expect(fieldTypeColor(type)).toBe(colour);
  });
});
