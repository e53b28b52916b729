// How the texts and icons of a part of the page read in each theme: for each
// one, the colour it is drawn in and the colour under it as the window shows
// them, and WCAG's contrast ratio of the two. The part is measured in place
// while the root element's data-theme is switched through the themes, as the
// settings switch it.
import { readFileSync } from "node:fs";
import type { Locator, Page } from "@playwright/test";
import { THEMES } from "../shell/themes";
import { expect } from "./fixtures";

/** One text or icon as drawn in one theme. */
export interface Reading {
  theme: string;
  kind: "text" | "icon";
  /** The text; for an icon the name of the control it is part of, else its own name (aria-label, or its lucide-* class). */
  label: string;
  /** The element's own colour, without its opacity, as #rrggbb. */
  own: string;
  /** The colour as drawn and the colour under it, as #rrggbb. */
  colour: string;
  background: string;
  ratio: number;
  /** How much the opacity of the elements from it to its background fades it (1: not at all). */
  fade: number;
  /** The ratio without that fade. */
  unfaded: number;
  /** The ratio the theme's faint colour (--foreground-subtle) would have on the same background. */
  faint: number;
  /** The theme's variable the element's colour is, or null for a colour of no variable. */
  variable: string | null;
  /** The theme's variable of the nearest background drawn behind it, or null for a colour of no variable. */
  fill: string | null;
}

// The theme's colours by name: every variable of the default theme's rule.
const THEME_VARIABLES = [
  ...readFileSync(new URL("../shell/themes.css", import.meta.url), "utf8")
    .split(/\[data-theme="kanagawa"\]\s*\{/)[1]!
    .split("}")[0]!
    .matchAll(/--([\w-]+)\s*:/g),
].map(([, name]) => name!);

/** Waits until the entrance animations of what just opened (a fade, a slide) have ended. */
async function settled(page: Page): Promise<void> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );
}

/**
 * Every shown text inside the element (text nodes, by the element holding
 * them, and what inputs show: their value, or their placeholder while empty)
 * and, with `icons`, every shown icon, measured in each theme. Colours are
 * laid over one another on a canvas, so a see-through background or a faded
 * text counts as the window shows it. Elements matching `skip` are left out
 * with what they hold.
 */
export async function readings(
  root: Locator,
  themes: readonly string[],
  { icons = false, skip = [] as readonly string[] } = {},
): Promise<Reading[]> {
  await settled(root.page());
  return root.evaluate(
    (element, { themeIds, icons, skip, variables }) => {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 1;
      const paint = canvas.getContext("2d", { willReadFrequently: true })!;
      const pixel = () => Array.from(paint.getImageData(0, 0, 1, 1).data);
      const hex = (channels: number[]) =>
        `#${channels
          .slice(0, 3)
          .map((channel) => channel.toString(16).padStart(2, "0"))
          .join("")}`;
      // A colour as the canvas reads it: its channels and its opacity.
      const parse = (colour: string) => {
        paint.clearRect(0, 0, 1, 1);
        paint.globalAlpha = 1;
        paint.fillStyle = "#000000";
        paint.fillStyle = colour;
        paint.fillRect(0, 0, 1, 1);
        return pixel();
      };
      const luminance = ([r, g, b]: number[]) => {
        const linear = (value = 0) => {
          const channel = value / 255;
          return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
        };
        return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
      };
      const ratio = (first: number[], second: number[]) => {
        const [light = 0, dark = 0] = [luminance(first), luminance(second)].sort((a, b) => b - a);
        return (light + 0.05) / (dark + 0.05);
      };
      const same = (first: number[], second: number[]) =>
        [0, 1, 2].every((at) => Math.abs((first[at] ?? 0) - (second[at] ?? 0)) <= 2);

      // The background under an element: its own and its ancestors' up to the
      // first opaque one, laid from that one outwards, and how much the
      // elements in between fade what is drawn on it.
      const under = (target: Element) => {
        const layers: string[] = [];
        let fade = 1;
        let fill: number[] | null = null;
        for (let at: Element | null = target; at; at = at.parentElement) {
          const style = getComputedStyle(at);
          const alpha = parse(style.backgroundColor)[3] ?? 0;
          layers.push(style.backgroundColor);
          if (fill === null && alpha > 0) fill = parse(style.backgroundColor);
          if (alpha === 255) break;
          fade *= Number(style.opacity);
        }
        paint.clearRect(0, 0, 1, 1);
        paint.globalAlpha = 1;
        paint.fillStyle = "#ffffff";
        paint.fillRect(0, 0, 1, 1);
        for (const layer of layers.reverse()) {
          paint.fillStyle = layer;
          paint.fillRect(0, 0, 1, 1);
        }
        return { background: pixel(), fade, fill };
      };
      const over = (background: number[], colour: string, fade: number) => {
        paint.globalAlpha = 1;
        paint.fillStyle = hex(background);
        paint.fillRect(0, 0, 1, 1);
        paint.globalAlpha = fade;
        paint.fillStyle = colour;
        paint.fillRect(0, 0, 1, 1);
        paint.globalAlpha = 1;
        return pixel();
      };

      const shown = (target: Element) => {
        const box = target.getBoundingClientRect();
        return (
          box.width > 0 &&
          box.height > 0 &&
          target.checkVisibility({ visibilityProperty: true, opacityProperty: true }) &&
          !skip.some((selector) => target.closest(selector))
        );
      };
      const controlOf = (target: Element) =>
        target.closest(
          'button, a[href], [role="button"], [role="tab"], [role="menuitem"], [role="option"], [role="switch"], [role="checkbox"], [role="combobox"], [role="gridcell"]',
        );

      interface Item {
        element: Element;
        kind: "text" | "icon";
        label: string;
        colour: () => string;
      }
      const items: Item[] = [];
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      const seen = new Set<Element>();
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const holder = node.parentElement;
        const text = node.textContent?.trim() ?? "";
        if (!holder || text === "" || seen.has(holder) || holder.closest("svg, style, script") || !shown(holder)) continue;
        seen.add(holder);
        items.push({ element: holder, kind: "text", label: text, colour: () => getComputedStyle(holder).color });
      }
      for (const input of element.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>("input, textarea")) {
        if (!shown(input) || ["checkbox", "radio", "range", "hidden", "color"].includes(input.type)) continue;
        if (input.value !== "") {
          const shownValue = input.type === "password" ? "(password)" : input.value;
          items.push({ element: input, kind: "text", label: shownValue, colour: () => getComputedStyle(input).color });
        } else if (input.placeholder !== "") {
          items.push({
            element: input,
            kind: "text",
            label: input.placeholder,
            colour: () => getComputedStyle(input, "::placeholder").color,
          });
        }
      }
      if (icons) {
        for (const svg of element.querySelectorAll<SVGSVGElement>("svg")) {
          if (!shown(svg) || svg.parentElement?.closest("svg")) continue;
          const control = controlOf(svg);
          const name = control
            ? (control.getAttribute("aria-label") ?? control.getAttribute("title") ?? control.textContent?.trim() ?? "")
            : (svg.getAttribute("aria-label") ?? [...svg.classList].find((name) => name.startsWith("lucide-")) ?? "icon");
          // A line icon is drawn by its stroke, a filled one by its fill.
          const colour = () => {
            const style = getComputedStyle(svg);
            return style.stroke !== "none" ? style.stroke : style.fill;
          };
          items.push({ element: svg, kind: "icon", label: name, colour });
        }
      }

      // The themes' opaque colours by variable, read as each theme is in effect
      // (a see-through one, such as the rows' divider, is no colour to draw in).
      const variableOf = (colour: number[]) => {
        const root = getComputedStyle(document.documentElement);
        return (
          variables.find((name) => {
            const value = parse(root.getPropertyValue(`--${name}`));
            return value[3] === 255 && same(value, colour);
          }) ?? null
        );
      };

      // Colours change at once while the themes are switched through.
      const still = document.createElement("style");
      still.textContent = "*, *::before, *::after { transition: none !important; }";
      document.head.append(still);
      const before = document.documentElement.getAttribute("data-theme");
      const found: Array<Omit<Reading, "theme"> & { theme: string }> = [];
      try {
        for (const theme of themeIds) {
          document.documentElement.setAttribute("data-theme", theme);
          const faintColour = getComputedStyle(document.documentElement).getPropertyValue("--foreground-subtle");
          for (const item of items) {
            const colour = item.colour();
            const { background, fade, fill } = under(item.element);
            // The colour's own opacity fades it further as it is laid on the canvas.
            const drawn = over(background, colour, fade);
            // A theme colour mixed with transparent is still the theme's.
            const own = parse(colour);
            found.push({
              theme,
              kind: item.kind,
              label: item.label,
              own: hex(own),
              colour: hex(drawn),
              background: hex(background),
              ratio: ratio(drawn, background),
              fade,
              unfaded: ratio(over(background, colour, 1), background),
              faint: ratio(over(background, faintColour, 1), background),
              variable: variableOf(own),
              fill: fill === null ? null : variableOf(fill),
            });
          }
        }
      } finally {
        if (before === null) document.documentElement.removeAttribute("data-theme");
        else document.documentElement.setAttribute("data-theme", before);
        still.remove();
      }
      return found;
    },
    { themeIds: themes, icons, skip, variables: THEME_VARIABLES },
  );
}

/**
 * The texts inside the element that read below 4.5:1 in any theme, each as
 * 'theme: "text" colour on background ratio'.
 */
export async function poorTexts(root: Locator, themes: readonly string[]): Promise<string[]> {
  const poor = (await readings(root, themes))
    .filter((reading) => reading.ratio < 4.5)
    .map((reading) => `${reading.theme}: "${reading.label}" ${reading.colour} on ${reading.background} ${reading.ratio.toFixed(2)}:1`);
  return [...new Set(poor)];
}

const THEME_IDS = THEMES.map((theme) => theme.id);

// The theme's colours for names, values and messages.
const TEXT_COLOURS = new Set(["foreground", "foreground-muted", "warning", "danger"]);

// Left out of every place: the code editor draws its code, gutter and lists
// in its own light or dark palette, chosen by the theme's tone (the
// description gives it no theme colours; the popups' test reads its menu).
const SKIPPED = [".monaco-editor", ".monaco-menu-container", ".suggest-widget"];

/**
 * A colour or a fading the description sets for some texts or icons of one
 * place, which holds even where it reads below the figures.
 */
export interface Prescribed {
  /** The texts, or the icons' names (Reading.label), it covers; any when absent. */
  labels?: readonly string[];
  /** The theme variables it covers; any when absent. */
  variables?: readonly string[];
  /** The opacity it sets: what it covers is held to the figures as drawn without it. */
  fade?: number;
  why: string;
}

// White labels and icons on filled brand and red buttons: the description
// draws them white in every theme.
const whiteOnFilled = (reading: Reading) =>
  reading.own === "#ffffff" && ["brand", "brand-dark", "accent-red"].includes(reading.fill ?? "");

// The wordmark's first two letters are the brand colour, in every theme.
const WORDMARK: Prescribed = { labels: ["Do"], variables: ["brand"], why: "the wordmark's first letters are the brand colour" };

/** What is wrong with one text or icon as drawn, or null. */
function fault(reading: Reading, prescribed: readonly Prescribed[]): string | null {
  if (whiteOnFilled(reading)) return null;
  const rule = [WORDMARK, ...prescribed].find(
    (candidate) =>
      (candidate.labels === undefined || candidate.labels.includes(reading.label)) &&
      (candidate.variables === undefined || (reading.variable !== null && candidate.variables.includes(reading.variable))) &&
      (candidate.fade === undefined || Math.abs(reading.fade - candidate.fade) < 0.01),
  );
  if (rule?.fade !== undefined) return fault({ ...reading, ratio: reading.unfaded, fade: 1 }, []);
  if (rule) return null;
  const what = `${reading.theme}: ${reading.kind === "icon" ? `the icon of "${reading.label}"` : `"${reading.label}"`} ${reading.colour} on ${reading.background}, ${reading.ratio.toFixed(2)}:1`;
  if (reading.variable === null) return `${what}: ${reading.own} is none of the theme's colours`;
  if (reading.kind === "text" && TEXT_COLOURS.has(reading.variable) && reading.ratio < 4.5) return `${what} in --${reading.variable}: below 4.5:1`;
  const least = Math.min(reading.kind === "icon" ? 3 : 4.5, reading.faint);
  if (reading.ratio < least - 0.005) {
    return `${what} in --${reading.variable}: below ${least.toFixed(2)}:1 (the faint colour reads ${reading.faint.toFixed(2)}:1)`;
  }
  return null;
}

/**
 * Checks every text and icon of the place, at rest, in every theme:
 * - each is drawn in one of the theme's colours: none keeps a colour of its
 *   own (or the body's) whatever the theme, but for the white labels and icons
 *   of filled brand and red buttons, which the description draws white;
 * - names, values and messages (the theme's text colours: --foreground,
 *   --foreground-muted, --warning, --danger) read at 4.5:1 or more;
 * - nothing is fainter than the theme's faint colour (--foreground-subtle) on
 *   the same background: a text in another of the theme's colours (an accent
 *   that marks a state or a kind) reads at 4.5:1 or at least as well as it;
 * - an icon reads at 3:1, or at least as well as the faint colour, which the
 *   theme gives for faint icons.
 * `prescribed` names what the description sets otherwise in this place.
 */
export async function expectThemed(place: Locator, name: string, prescribed: readonly Prescribed[] = []) {
  await expect(place).toBeVisible();
  const found = await readings(place, THEME_IDS, { icons: true, skip: SKIPPED });
  const faults = [...new Set(found.map((reading) => fault(reading, prescribed)).filter((text) => text !== null))];
  expect.soft(faults, `${name}: texts and icons that ignore the theme or read too faintly`).toEqual([]);
}
