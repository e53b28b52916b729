import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { initCatalogue } from "../i18n";
import { cardsPerRow } from "./ScriptGrid";
import { ScriptList } from "./ScriptList";
import { makeScript } from "./scriptFixture";
import { edgeScrollStep } from "./useRowDrag";
import { fixedSpan, rowsInView } from "./useVisibleRows";

initCatalogue("en");
afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("rowsInView", () => {
  it.each([
    ["the top of the list", { top: 0, bottom: 440 }, 100, 2, { start: 0, end: 12 }],
    ["a view starting inside a row keeps that row", { top: 450, bottom: 890 }, 100, 0, { start: 10, end: 21 }],
    ["the end of the list is not passed", { top: 4000, bottom: 4400 }, 100, 5, { start: 85, end: 100 }],
    ["a list below the view draws only the overscan", { top: -900, bottom: -460 }, 100, 3, { start: 0, end: 3 }],
    ["a list scrolled past draws nothing beyond its end", { top: 9000, bottom: 9440 }, 100, 3, { start: 100, end: 100 }],
    ["an empty list", { top: 0, bottom: 440 }, 0, 3, { start: 0, end: 0 }],
  ])("%s", (_case, view, count, overscan, range) => {
    expect(rowsInView(view, 44, count, overscan)).toEqual(range);
  });
});

describe("fixedSpan", () => {
  it.each([
    ["a view inside the list is widened to the span", { start: 40, end: 66 }, { start: 40, end: 67 }],
    ["a range as long as the span stays", { start: 40, end: 67 }, { start: 40, end: 67 }],
    ["at the top no rows are added", { start: 0, end: 20 }, { start: 0, end: 20 }],
    ["at the end no rows are added", { start: 80, end: 100 }, { start: 80, end: 100 }],
  ])("%s", (_case, rows, widened) => {
    expect(fixedSpan(rows, 27, 100)).toEqual(widened);
  });
});

describe("cardsPerRow", () => {
  it.each([
    [0, 1],
    [251, 1],
    // Two cards of 220 px with their 12 px gap, and 16 px of padding on each side.
    [484, 2],
    [483, 1],
    [1280, 5],
  ])("%i px hold %i", (width, cards) => {
    expect(cardsPerRow(width)).toBe(cards);
  });
});

describe("edgeScrollStep", () => {
  it.each([
    ["the middle does not scroll", 300, 0],
    ["at the top edge, up at full speed", 100, -18],
    ["half-way into the top band, up at half speed", 132, -9],
    ["at the bottom edge, down at full speed", 700, 18],
    ["just inside the bottom band, down slowly", 637, 1],
    ["outside the scroller below, still down", 900, 18],
  ])("%s", (_case, y, step) => {
    expect(edgeScrollStep(y, 100, 700)).toBe(step);
  });
});

const library = Array.from({ length: 10_000 }, (_, index) =>
  makeScript(`s${index}`, { name: `Script ${index}`, sort_order: index }),
);

function renderLong(viewMode: "list" | "grid") {
  localStorage.setItem("dovex-list-sort-key", "custom");
  localStorage.setItem("dovex-list-sort-dir", "asc");
  const scroller = document.createElement("div");
  document.body.append(scroller);
  vi.spyOn(scroller, "getBoundingClientRect").mockReturnValue(new DOMRect(0, 0, 1000, 440));
  const props = { onExecute: vi.fn(), onEdit: vi.fn(), onToggleFavorite: vi.fn(), onContextMenu: vi.fn() };
  render(
    <ScriptList
      scripts={library}
      runningScripts={new Set()}
      viewMode={viewMode}
      onReorder={vi.fn()}
      scroller={{ current: scroller }}
      {...props}
    />,
  );
  // Scrolling moves the body up by `offset` under the still viewport.
  const scrollTo = (body: HTMLElement, offset: number) => {
    vi.spyOn(body, "getBoundingClientRect").mockReturnValue(new DOMRect(0, -offset, 1000, 1));
    act(() => {
      fireEvent.scroll(scroller);
    });
  };
  return { scroller, scrollTo, props };
}

describe("a long library", () => {
  const rowNames = () => screen.getAllByRole("row").slice(1).map((row) => row.getAttribute("aria-rowindex"));
  const pad = (element: HTMLElement) => Number.parseInt(element.style.paddingTop) + Number.parseInt(element.style.paddingBottom);

  it("draws only the rows in view and keeps the list's full height while scrolling to its end", () => {
    const { scrollTo } = renderLong("list");
    const body = screen.getAllByRole("rowgroup")[1]!;
    const drawn = () => screen.getAllByRole("row").length - 1;
    // A view of 440 px shows 11 rows in part; 16 more are drawn past each edge.
    expect(drawn()).toBeLessThan(50);
    expect(rowNames()[0]).toBe("2");

    scrollTo(body, 5000 * 44);
    expect(drawn()).toBeLessThan(50);
    expect(rowNames()).toContain(String(5000 + 2));
    expect(pad(body) + drawn() * 44).toBe(10_000 * 44);

    scrollTo(body, 10_000 * 44 - 440);
    expect(screen.getByRole("row", { name: /Script 9999/ })).toBeTruthy();
    expect(body.style.paddingBottom).toBe("0px");
    expect(pad(body) + drawn() * 44).toBe(10_000 * 44);
  });

  it("has every row in sight drawn after each small scroll step, down and back up", () => {
    const { scrollTo } = renderLong("list");
    const body = screen.getAllByRole("rowgroup")[1]!;
    // A wheel notch moves the list less than the rows drawn beyond the view.
    const steps = [...Array.from({ length: 60 }, (_, n) => n * 37), ...Array.from({ length: 60 }, (_, n) => (60 - n) * 37)];
    for (const offset of steps) {
      scrollTo(body, offset);
      const shown = new Set(rowNames());
      for (let row = Math.floor(offset / 44); row * 44 < offset + 440; row += 1) {
        expect(shown.has(String(row + 2)), `row ${row} at offset ${offset}`).toBe(true);
      }
      expect(pad(body) + shown.size * 44).toBe(10_000 * 44);
    }
  });

  it.each([
    ["list", 44],
    ["grid", 136],
  ] as const)("scrolls the %s with the elements it has drawn, giving them the next scripts", (mode, pitch) => {
    const { scrollTo } = renderLong(mode);
    const body = mode === "list" ? screen.getAllByRole("rowgroup")[1]! : screen.getByRole("list");
    // Away from the top the margins above and below are full; from then on
    // no element is added (jsdom lays the grid out one card wide).
    scrollTo(body, 50 * pitch);
    const watcher = new MutationObserver(() => undefined);
    watcher.observe(body, { childList: true, subtree: true });
    for (let offset = 50 * pitch; offset < 150 * pitch; offset += 400) scrollTo(body, offset);
    scrollTo(body, 5000 * pitch);
    expect(within(body).getByText("Script 5000")).toBeTruthy();
    scrollTo(body, 60 * pitch);
    expect(within(body).getByText("Script 60")).toBeTruthy();
    expect(watcher.takeRecords().flatMap((record) => [...record.addedNodes])).toEqual([]);
    watcher.disconnect();
  });

  it.each([
    ["list", "row"],
    ["grid", "listitem"],
  ] as const)("keeps the %s's keyboard focus on its script while its elements show other scripts", (mode, role) => {
    const { scrollTo } = renderLong(mode);
    const body = mode === "list" ? screen.getAllByRole("rowgroup")[1]! : screen.getByRole("list");
    const pitch = mode === "list" ? 44 : 136;
    const star = () => within(screen.getByRole(role, { name: /Script 3\b/ })).getByRole("button", { name: "Favorites" });
    act(() => star().focus());
    expect(document.activeElement).toBe(star());
    // A scroll far enough to draw other rows, with script 3 still among them.
    scrollTo(body, 2 * pitch);
    scrollTo(body, 3 * pitch);
    expect(document.activeElement).toBe(star());
    expect(document.activeElement?.closest("[data-script-id]")?.getAttribute("data-script-id")).toBe("s3");
    // Scrolled out of the drawn ones, it leaves the list instead of landing on another script.
    scrollTo(body, 5000 * pitch);
    expect(body.contains(document.activeElement)).toBe(false);
  });

  it.each([
    ["list", "row", 44],
    ["grid", "listitem", 136],
  ] as const)("acts on the script the %s's element shows now", (mode, role, pitch) => {
    const { scrollTo, props } = renderLong(mode);
    const body = mode === "list" ? screen.getAllByRole("rowgroup")[1]! : screen.getByRole("list");
    scrollTo(body, 60 * pitch);
    const item = screen.getByRole(role, { name: /Script 61\b/ });
    fireEvent.click(within(item).getByRole("button", { name: "Execute" }));
    fireEvent.click(within(item).getByRole("button", { name: "Favorites" }));
    fireEvent.doubleClick(item);
    fireEvent.contextMenu(item);
    expect(props.onExecute).toHaveBeenCalledWith(expect.anything(), "s61");
    expect(props.onToggleFavorite).toHaveBeenCalledWith("s61");
    expect(props.onEdit).toHaveBeenCalledWith("s61");
    expect(props.onContextMenu).toHaveBeenCalledWith(expect.anything(), "s61");
  });

  it("draws only the grid's rows in view, whole rows of cards", () => {
    const { scrollTo } = renderLong("grid");
    const grid = screen.getByRole("list");
    expect(screen.getAllByRole("listitem").length).toBeLessThan(20);
    scrollTo(grid, 10_000 * 136);
    const cards = screen.getAllByRole("listitem");
    expect(cards.length).toBeLessThan(20);
    expect(cards.at(-1)!.getAttribute("aria-label")).toBe("Script 9999");
  });
});

describe("a long library drawn with its rows at once", () => {
  // The scroller encloses the list, as on the library page: its ref is set
  // after the list's own effects have run.
  function Enclosed() {
    const scroller = useRef<HTMLDivElement | null>(null);
    const props = { onExecute: vi.fn(), onEdit: vi.fn(), onToggleFavorite: vi.fn(), onContextMenu: vi.fn() };
    return (
      <div ref={scroller} data-testid="scroller">
        <ScriptList scripts={library} runningScripts={new Set()} viewMode="list" onReorder={vi.fn()} scroller={scroller} {...props} />
      </div>
    );
  }

  it("follows the scroller it is drawn in", async () => {
    localStorage.setItem("dovex-list-sort-key", "custom");
    localStorage.setItem("dovex-list-sort-dir", "asc");
    let offset = 0;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      if (this.dataset.testid === "scroller") return new DOMRect(0, 0, 1000, 440);
      return new DOMRect(0, -offset, 1000, 1);
    });
    render(<Enclosed />);
    await act(async () => undefined);

    offset = 10_000 * 44 - 440;
    act(() => {
      fireEvent.scroll(screen.getByTestId("scroller"));
    });
    expect(screen.getByRole("row", { name: /Script 9999/ })).toBeTruthy();
  });
});
