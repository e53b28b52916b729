import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { applyFieldStyle, applyTheme, FIELD_STYLES, fieldTypeColor, THEMES } from "./themes";
import { useFieldStyle, useLightTheme } from "./useFieldStyle";

// The stylesheets' source text, as written (vitest does not process CSS).
const source = (name: string) => readFileSync(new URL(name, import.meta.url), "utf8");
const themesCss = source("./themes.css");
const styles = source("./styles.css");

const VARIABLES = [
  "studio", "background", "surface-100", "surface-200", "surface-300", "surface-400",
  "border", "border-strong", "row-divider", "foreground", "foreground-muted",
  "foreground-subtle", "brand", "brand-dark", "accent-red", "accent-orange",
  "accent-yellow", "accent-green", "accent-teal", "accent-blue", "accent-purple",
  "accent-pink", "accent-cyan", "scrollbar-thumb", "scrollbar-hover", "selection", "warning", "danger",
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

/** WCAG's contrast ratio of two colours written as #rrggbb. */
function contrast(first: string, second: string): number {
  const luminance = (hex: string) => {
    const [r, g, b] = [1, 3, 5].map((at) => {
      const channel = Number.parseInt(hex.slice(at, at + 2), 16) / 255;
      return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * (r ?? 0) + 0.7152 * (g ?? 0) + 0.0722 * (b ?? 0);
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return ((light ?? 0) + 0.05) / ((dark ?? 0) + 0.05);
}

// The texts the pages draw and the surfaces they are drawn on: the page, cards,
// dialogs and open drop-down lists (surface-100), inputs (surface-200) and the
// option under the keyboard or pointer in an open list (surface-300), where a
// menu's destructive entry lies too.
const TEXT_ON_SURFACES = [
  ["foreground", ["background", "surface-100", "surface-200", "surface-300"]],
  ["foreground-muted", ["background", "surface-100", "surface-200"]],
  ["warning", ["background", "surface-100", "surface-200"]],
  ["danger", ["background", "surface-100", "surface-200", "surface-300"]],
] as const;

describe("contrast", () => {
  it("knows WCAG's figures", () => {
    expect(contrast("#000000", "#ffffff")).toBeCloseTo(21);
    expect(contrast("#777777", "#ffffff")).toBeCloseTo(4.48, 2);
  });

  it.each(THEMES.map((theme) => [theme.id] as const))("%s: every text reads at 4.5:1 or more on its surfaces", (id) => {
    const colour = (name: string) => blockFor(`[data-theme="${id}"]`)?.variables.get(name) ?? "";
    const poor = TEXT_ON_SURFACES.flatMap(([text, surfaces]) =>
      surfaces
        .map((surface) => ({ pair: `${text} on ${surface}`, ratio: contrast(colour(text), colour(surface)) }))
        .filter(({ ratio }) => !(ratio >= 4.5))
        .map(({ pair, ratio }) => `${pair}: ${ratio.toFixed(2)}`),
    );
    expect(poor).toEqual([]);
  });
});

describe("switching", () => {
  it("sets the root element's attributes", () => {
    applyTheme("nord");
    applyFieldStyle("pill");
    expect(document.documentElement.dataset).toMatchObject({ theme: "nord", fieldStyle: "pill" });
  });

  it("tells the three light themes from the dark ones, and follows a switch", async () => {
    expect(THEMES.filter((theme) => theme.tone === "light").map((theme) => theme.id)).toEqual([
      "snow",
      "solarized",
      "catppuccin-latte",
    ]);
    const { result } = renderHook(() => useLightTheme());
    expect(result.current).toBe(false);
    act(() => applyTheme("solarized"));
    await waitFor(() => expect(result.current).toBe(true));
    act(() => applyTheme("nord"));
    await waitFor(() => expect(result.current).toBe(false));
    act(() => applyTheme("snow"));
    await waitFor(() => expect(result.current).toBe(true));
    // An unknown id shows the default, a dark theme.
    act(() => document.documentElement.setAttribute("data-theme", "paper"));
    await waitFor(() => expect(result.current).toBe(false));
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
