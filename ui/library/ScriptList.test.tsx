import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initCatalogue } from "../i18n";
import { ScriptList, type ScriptListProps } from "./ScriptList";
import { makeScript } from "./scriptFixture";

initCatalogue("en");

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// sort_order gives the custom order C, A, D, B; names sort A, B, C, D.
const scripts = [
  makeScript("a", {
    name: "Alpha",
    description: "Cleans the inbox",
    group_name: "Reports",
    last_status: "success",
    last_executed_at: "2024-03-05T12:00:00Z",
    created_at: "2023-12-24T12:00:00Z",
    updated_at: "2024-02-10T12:00:00Z",
    execution_count: 7,
    sort_order: 1,
  }),
  makeScript("b", { name: "Bravo", script_type: "browser", favorite: true, last_status: "error", sort_order: 3 }),
  makeScript("c", { name: "Charlie", sort_order: 0, updated_at: "2024-09-01T12:00:00Z" }),
  makeScript("d", { name: "Delta", sort_order: 2, updated_at: "2024-06-01T12:00:00Z" }),
];

function renderList(overrides: Partial<ScriptListProps> = {}) {
  const handlers = {
    onExecute: vi.fn(),
    onEdit: vi.fn(),
    onToggleFavorite: vi.fn(),
    onContextMenu: vi.fn(),
    onReorder: vi.fn(),
  };
  const props: ScriptListProps = {
    scripts,
    runningScripts: new Set<string>(),
    viewMode: "list",
    ...handlers,
    ...overrides,
  };
  // The wrapper stands for the page: events that get past a control reach it.
  const pageClick = vi.fn();
  const pagePointerDown = vi.fn();
  const view = render(
    <div onClick={pageClick} onPointerDown={pagePointerDown}>
      <ScriptList {...props} />
    </div>,
  );
  return { ...handlers, pageClick, pagePointerDown, ...view };
}

const storeSort = (key: string, dir: string) => {
  localStorage.setItem("dovex-list-sort-key", key);
  localStorage.setItem("dovex-list-sort-dir", dir);
};
const bodyRows = () => screen.getAllByRole("row").slice(1);
const shownNames = () =>
  bodyRows().map((row) => within(row).getAllByRole("cell")[1]!.textContent!.replace(/Cleans the inbox$/, ""));
const caption = (name: string) => screen.getByRole("button", { name });
const columnHeaders = () => screen.getAllByRole("columnheader").map((header) => header.textContent);
const row = (name: string) => screen.getByRole("row", { name: new RegExp(name) });
const reorderButton = () => screen.getByRole("button", { name: "Custom" });
const handles = () => screen.queryAllByTestId("reorder-handle");

describe("sorting", () => {
  it.each([
    ["no stored sort", null, null, ["Charlie", "Alpha", "Delta", "Bravo"], []],
    ["a key outside the list", "size", "asc", ["Charlie", "Alpha", "Delta", "Bravo"], []],
    ["a name sort with an unknown direction", "name", "sideways", ["Delta", "Charlie", "Bravo", "Alpha"], ["▼"]],
    ["an update sort, ascending", "updated_at", "asc", ["Bravo", "Alpha", "Delta", "Charlie"], ["▲"]],
  ])("starts from %s", (_case, key, dir, names, arrows) => {
    if (key !== null && dir !== null) storeSort(key, dir);
    renderList();
    expect(shownNames()).toEqual(names);
    expect(columnHeaders().join("").match(/[▲▼]/g) ?? []).toEqual(arrows);
  });

  it("sorts by name ascending from another key, flips on a second click, and stores each choice", () => {
    storeSort("updated_at", "desc");
    renderList();
    fireEvent.click(caption("Script name"));
    expect(shownNames()).toEqual(["Alpha", "Bravo", "Charlie", "Delta"]);
    expect(columnHeaders()).toContain("Script name▲");
    expect(localStorage.getItem("dovex-list-sort-key")).toBe("name");
    expect(localStorage.getItem("dovex-list-sort-dir")).toBe("asc");

    fireEvent.click(caption("Script name"));
    expect(shownNames()).toEqual(["Delta", "Charlie", "Bravo", "Alpha"]);
    expect(columnHeaders()).toContain("Script name▼");
    expect(localStorage.getItem("dovex-list-sort-dir")).toBe("desc");
  });

  it.each([
    ["Category", "group_name"],
    ["Last Run", "last_executed_at"],
    ["Created", "created_at"],
    ["Updated", "updated_at"],
    ["Executions", "execution_count"],
  ])("%s first sorts descending", (label, key) => {
    storeSort("name", "asc");
    renderList();
    fireEvent.click(caption(label));
    expect(columnHeaders()).toContain(`${label}▼`);
    expect(localStorage.getItem("dovex-list-sort-key")).toBe(key);
    expect(localStorage.getItem("dovex-list-sort-dir")).toBe("desc");
  });

  it("does not sort by the result column", () => {
    renderList();
    expect(screen.queryByRole("button", { name: "Result" })).toBeNull();
    expect(screen.getByRole("columnheader", { name: "Result" })).toBeTruthy();
  });
});

describe("reorder mode", () => {
  it("turning it on switches to the custom order and shows the handles; off keeps the order", () => {
    storeSort("name", "asc");
    renderList();
    expect(handles()).toHaveLength(0);

    fireEvent.click(reorderButton());
    expect(reorderButton().getAttribute("aria-pressed")).toBe("true");
    expect(shownNames()).toEqual(["Charlie", "Alpha", "Delta", "Bravo"]);
    expect(handles()).toHaveLength(4);
    expect(localStorage.getItem("dovex-list-sort-key")).toBe("custom");
    expect(localStorage.getItem("dovex-list-sort-dir")).toBe("asc");

    fireEvent.click(reorderButton());
    expect(reorderButton().getAttribute("aria-pressed")).toBe("false");
    expect(handles()).toHaveLength(0);
    expect(shownNames()).toEqual(["Charlie", "Alpha", "Delta", "Bravo"]);
    expect(localStorage.getItem("dovex-list-sort-key")).toBe("custom");
  });

  it("ends when a column caption is clicked", () => {
    renderList();
    fireEvent.click(reorderButton());
    fireEvent.click(caption("Category"));
    expect(reorderButton().getAttribute("aria-pressed")).toBe("false");
    expect(handles()).toHaveLength(0);
    expect(localStorage.getItem("dovex-list-sort-key")).toBe("group_name");
  });

  it("starts off with every new list", () => {
    const first = renderList();
    fireEvent.click(reorderButton());
    first.unmount();
    renderList();
    expect(reorderButton().getAttribute("aria-pressed")).toBe("false");
  });
});

describe("dragging a row by its handle", () => {
  const ROW_HEIGHT = 44;

  // jsdom lays nothing out: give the rows stacked boxes, 44 px each, with a
  // 10 px gap between them.
  function layOutRows() {
    bodyRows().forEach((element, index) => {
      const top = index * (ROW_HEIGHT + 10);
      vi.spyOn(element, "getBoundingClientRect").mockReturnValue({
        top,
        bottom: top + ROW_HEIGHT,
        left: 0,
        right: 800,
        width: 800,
        height: ROW_HEIGHT,
        x: 0,
        y: top,
        toJSON: () => undefined,
      });
    });
  }
  const middleOf = (index: number) => index * (ROW_HEIGHT + 10) + ROW_HEIGHT / 2;

  function drag(from: number, overY: number[]) {
    const table = screen.getByRole("table");
    fireEvent.pointerDown(handles()[from]!, { pointerId: 1, clientY: middleOf(from) });
    for (const y of overY) fireEvent.pointerMove(table, { pointerId: 1, clientY: y });
  }

  function startReordering(props: Partial<ScriptListProps> = {}) {
    storeSort("custom", "desc");
    // The page gives A, B, C, D in sort_order.
    const list = ["A", "B", "C", "D"].map((name, index) => makeScript(name, { name, sort_order: index }));
    const rendered = renderList({ scripts: list, ...props });
    fireEvent.click(reorderButton());
    layOutRows();
    return rendered;
  }

  it.each([
    ["A onto C", 0, 2, ["B", "C", "A", "D"]],
    ["D onto B", 3, 1, ["A", "D", "B", "C"]],
  ])("%s sends the new order of the shown ids", (_case, from, to, order) => {
    const { onReorder } = startReordering();
    drag(from, [middleOf(to)]);
    fireEvent.pointerUp(screen.getByRole("table"), { pointerId: 1 });
    expect(onReorder.mock.calls).toEqual([[order]]);
  });

  it("keeps the last row's target between rows and sends nothing when released on the source", () => {
    const { onReorder } = startReordering();
    // Over C, then into the gap under C, then back to A.
    drag(0, [middleOf(2), 2 * (ROW_HEIGHT + 10) + ROW_HEIGHT + 5]);
    expect(bodyRows()[2]!.style.boxShadow).toContain("var(--brand)");
    fireEvent.pointerMove(screen.getByRole("table"), { pointerId: 1, clientY: middleOf(0) });
    fireEvent.pointerUp(screen.getByRole("table"), { pointerId: 1 });
    expect(onReorder).not.toHaveBeenCalled();
  });

  it("captures the pointer, dims the source and marks the target", () => {
    const capture = vi.fn();
    Object.defineProperty(HTMLElement.prototype, "setPointerCapture", { value: capture, configurable: true });
    try {
      startReordering();
      drag(1, [middleOf(3)]);
      expect(capture).toHaveBeenCalledWith(1);
      const [, source, , target] = bodyRows();
      expect(source!.className).toContain("opacity-40");
      expect(source!.style.boxShadow).toBe("");
      expect(target!.style.boxShadow).toContain("var(--brand)");
      fireEvent.pointerUp(screen.getByRole("table"), { pointerId: 1 });
      expect(bodyRows().some((element) => element.className.includes("opacity-40"))).toBe(false);
    } finally {
      delete (HTMLElement.prototype as Partial<HTMLElement>).setPointerCapture;
    }
  });

  it("keeps the press to itself: no default action, no further listeners", () => {
    const { pagePointerDown } = startReordering();
    expect(fireEvent.pointerDown(handles()[0]!, { pointerId: 1 })).toBe(false);
    expect(pagePointerDown).not.toHaveBeenCalled();
  });
});

describe("a row", () => {
  it("shows the script's details", () => {
    renderList();
    const alpha = within(row("Alpha"));
    expect(alpha.getByText("Cleans the inbox")).toBeTruthy();
    expect(alpha.getByText("Reports")).toBeTruthy();
    // Dates as ja-JP writes them, though the texts are English.
    expect(alpha.getByText("2024/3/5")).toBeTruthy();
    expect(alpha.getByText("2023/12/24")).toBeTruthy();
    expect(alpha.getByText("2024/2/10")).toBeTruthy();
    expect(alpha.getByText("7")).toBeTruthy();
    expect(row("Alpha").querySelector(".lucide-circle-check")).not.toBeNull();
    expect(row("Alpha").querySelector(".lucide-globe")).toBeNull();

    expect(row("Bravo").querySelector(".lucide-circle-x")).not.toBeNull();
    expect(row("Bravo").querySelector(".lucide-globe")).not.toBeNull();

    // Never run: the faint status and "Not run"; no category.
    const charlie = within(row("Charlie"));
    expect(row("Charlie").querySelector(".lucide-circle-minus")).not.toBeNull();
    expect(charlie.getByText("Not run")).toBeTruthy();
    expect(charlie.getByText("Uncategorized")).toBeTruthy();
  });

  it("runs from its button without the click going further", () => {
    const { onExecute, onEdit, pageClick } = renderList();
    fireEvent.click(within(row("Delta")).getByRole("button", { name: "Execute" }));
    expect(onExecute).toHaveBeenCalledTimes(1);
    expect(onExecute.mock.calls[0]![1]).toBe("d");
    expect(onExecute.mock.calls[0]![0]).toHaveProperty("type", "click");
    expect(pageClick).not.toHaveBeenCalled();
    expect(onEdit).not.toHaveBeenCalled();
  });

  it("offers Stop on a running script's button: a spinner, named and titled Stop, that can be pressed", () => {
    const { onExecute } = renderList({ runningScripts: new Set(["a"]) });
    const stop = within(row("Alpha")).getByRole("button", { name: "Stop" }) as HTMLButtonElement;
    expect([stop.disabled, stop.title]).toEqual([false, "Stop"]);
    expect(stop.querySelector(".lucide-loader-circle.animate-spin")).not.toBeNull();
    fireEvent.click(stop);
    expect(onExecute.mock.calls[0]![1]).toBe("a");
    expect(within(row("Bravo")).getByRole("button", { name: "Execute" }).title).toBe("Execute");
  });

  it.each([
    ["a favourite", "Bravo", "b", "true", "text-kanagawa-yellow"],
    ["another script", "Alpha", "a", "false", "opacity-0"],
  ])("star of %s: toggles without the click going further", (_case, name, id, pressed, look) => {
    const { onToggleFavorite, pageClick } = renderList();
    const star = within(row(name)).getByRole("button", { name: "Favorites" });
    expect(star.getAttribute("aria-pressed")).toBe(pressed);
    expect(star.className).toContain(look);
    fireEvent.click(star);
    expect(onToggleFavorite.mock.calls).toEqual([[id]]);
    expect(pageClick).not.toHaveBeenCalled();
  });

  it("opens on a double click and offers its menu on a right click", () => {
    const { onEdit, onContextMenu } = renderList();
    fireEvent.doubleClick(row("Charlie"));
    expect(onEdit.mock.calls).toEqual([["c"]]);
    expect(fireEvent.contextMenu(row("Charlie"), { clientX: 5, clientY: 6 })).toBe(false);
    expect(onContextMenu.mock.calls[0]![1]).toBe("c");
    expect(onContextMenu.mock.calls[0]![0]).toMatchObject({ clientX: 5, clientY: 6 });
  });
});

describe("the layout follows the list's width", () => {
  let resize: (width: number) => void = () => undefined;

  beforeEach(() => {
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly callback: ResizeObserverCallback) {}
        observe() {
          resize = (width) =>
            act(() =>
              this.callback([{ contentRect: { width } } as ResizeObserverEntry], this as unknown as ResizeObserver),
            );
        }
        disconnect() {
          resize = () => undefined;
        }
      },
    );
  });

  const wideOnly = ["Created", "Updated", "Executions"];

  it("leaves out three columns below 700 px and brings them back at 700 px", () => {
    renderList();
    resize(699);
    for (const label of wideOnly) expect(screen.queryByRole("button", { name: label })).toBeNull();
    expect(within(row("Alpha")).queryByText("2023/12/24")).toBeNull();
    expect(within(row("Alpha")).getAllByRole("cell")).toHaveLength(7);

    resize(700);
    for (const label of wideOnly) expect(screen.getByRole("button", { name: label })).toBeTruthy();
    expect(within(row("Alpha")).getAllByRole("cell")).toHaveLength(10);
  });

  it("is not compact without ResizeObserver", () => {
    vi.stubGlobal("ResizeObserver", undefined);
    renderList();
    for (const label of wideOnly) expect(screen.getByRole("button", { name: label })).toBeTruthy();
  });
});

describe("grid mode", () => {
  const card = (name: string) => screen.getByRole("listitem", { name });

  it("shows cards in the stored order, without a header or reorder mode", () => {
    storeSort("updated_at", "desc");
    renderList({ viewMode: "grid" });
    expect(screen.getAllByRole("listitem").map((item) => item.getAttribute("aria-label"))).toEqual([
      "Charlie",
      "Delta",
      "Alpha",
      "Bravo",
    ]);
    expect(screen.queryByRole("columnheader")).toBeNull();
    expect(screen.queryByRole("button", { name: "Custom" })).toBeNull();
    const alpha = within(card("Alpha"));
    expect(alpha.getByText("Cleans the inbox")).toBeTruthy();
    expect(alpha.getByText("Reports")).toBeTruthy();
    expect(alpha.getByText("2024/2/10")).toBeTruthy();
    expect(within(card("Charlie")).getByText("Uncategorized")).toBeTruthy();
  });

  it("runs, stars, opens and offers the menu like the list", () => {
    const props = renderList({ viewMode: "grid" });
    const delta = card("Delta");
    fireEvent.click(within(delta).getByRole("button", { name: "Execute" }));
    fireEvent.click(within(delta).getByRole("button", { name: "Favorites" }));
    fireEvent.doubleClick(delta);
    expect(fireEvent.contextMenu(delta)).toBe(false);
    expect(props.onExecute.mock.calls[0]![1]).toBe("d");
    expect(props.onToggleFavorite.mock.calls).toEqual([["d"]]);
    expect(props.onEdit.mock.calls).toEqual([["d"]]);
    expect(props.onContextMenu.mock.calls[0]![1]).toBe("d");
    expect(props.pageClick).not.toHaveBeenCalled();
  });
});

describe("an empty list", () => {
  it.each(["list", "grid"] as const)("shows the empty state in %s mode", (viewMode) => {
    renderList({ scripts: [], viewMode });
    expect(screen.getByText("No matching scripts")).toBeTruthy();
    expect(document.querySelector(".lucide-file-code")).not.toBeNull();
    expect(screen.queryByRole("row")).toBeNull();
  });
});
