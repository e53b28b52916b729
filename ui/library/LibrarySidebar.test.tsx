import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { initCatalogue } from "../i18n";
import { categoryColor } from "./categories";
import { LibrarySidebar, type LibrarySidebarProps } from "./LibrarySidebar";
import { makeScript } from "./scriptFixture";

initCatalogue("en");

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const scripts = [
  makeScript("1", { group_name: "Reports", favorite: true }),
  makeScript("2", { group_name: "Reports", script_type: "browser" }),
  makeScript("3", { group_name: "admin" }),
  makeScript("4"),
];

function renderSidebar(overrides: Partial<LibrarySidebarProps> = {}) {
  const handlers = {
    onViewChange: vi.fn(),
    onCategoryChange: vi.fn(),
    onCategoryAdd: vi.fn(),
    onCategoryRename: vi.fn(),
    onCategoryDelete: vi.fn(),
    onCategoryExport: vi.fn(),
    onCategoryCreateScript: vi.fn(),
  };
  const props: LibrarySidebarProps = {
    scripts,
    activeView: "all",
    activeCategory: null,
    customCategories: ["Drafts", "Reports"],
    ...handlers,
    ...overrides,
  };
  const view = render(<LibrarySidebar {...props} />);
  return { ...handlers, ...view };
}

const item = (label: string) => screen.getByRole("button", { name: new RegExp(`^${label}`) });
const marked = () =>
  screen
    .queryAllByRole("button")
    .filter((button) => button.getAttribute("aria-current") === "page")
    .map((button) => button.textContent);

describe("marking", () => {
  it.each([
    ["all", null, ["All Scripts4"]],
    ["favorites", null, ["Favorites1"]],
    ["schedule", null, ["Schedule"]],
    ["all", "Reports", ["Reports2"]],
    // A category only counts under "all"; a view is marked only without one.
    ["favorites", "Reports", []],
    ["something-newer", null, []],
  ])("view %j with category %j marks %j", (activeView, activeCategory, expected) => {
    renderSidebar({ activeView, activeCategory });
    expect(marked()).toEqual(expected);
  });
});

describe("counts", () => {
  it("shows the views' counts only where they mean something, and every category's", () => {
    renderSidebar({ batchCount: 3 });
    expect(item("All Scripts").textContent).toBe("All Scripts4");
    expect(item("Favorites").textContent).toBe("Favorites1");
    expect(item("Recent").textContent).toBe("Recent");
    expect(item("Browser Automation").textContent).toBe("Browser Automation1");
    expect(item("Set Execution").textContent).toBe("Set Execution3");
    expect(item("Schedule").textContent).toBe("Schedule");
    // A custom category that scripts bear is listed once, with their count.
    expect(item("Reports").textContent).toBe("Reports2");
    expect(item("Drafts").textContent).toBe("Drafts0");
    expect(item("admin").textContent).toBe("admin1");
  });

  it("keeps the all-scripts count at 0 and hides the others at 0", () => {
    renderSidebar({ scripts: [], customCategories: [], scheduleCount: 0 });
    expect(item("All Scripts").textContent).toBe("All Scripts0");
    expect(item("Favorites").textContent).toBe("Favorites");
    expect(item("Browser Automation").textContent).toBe("Browser Automation");
    expect(item("Schedule").textContent).toBe("Schedule");
  });

  it("lists the categories in ja order, each with its colour dot", () => {
    const { container } = renderSidebar({ customCategories: ["日報", "Drafts"] });
    const names = ["admin", "Drafts", "Reports", "日報"];
    const labels = screen.getAllByRole("button").map((button) => button.textContent);
    const firstCategory = labels.indexOf("admin1");
    expect(labels.slice(firstCategory, firstCategory + 4)).toEqual(["admin1", "Drafts0", "Reports2", "日報0"]);
    const dots = [...container.querySelectorAll<HTMLElement>("span.rounded-full")];
    // jsdom turns hsl() into rgb(); a probe styled the same way converts alike.
    const probe = document.createElement("span");
    const colourOf = (name: string) => {
      probe.style.backgroundColor = categoryColor(name);
      return probe.style.backgroundColor;
    };
    expect(dots.map((dot) => dot.style.backgroundColor)).toEqual(names.map(colourOf));
    expect(colourOf("Reports")).toBe("rgb(68, 215, 66)"); // hue 119
  });
});

describe("clicks", () => {
  it.each([
    ["Favorites", "favorites"],
    ["Recent", "recent"],
    ["Set Execution", "batch"],
  ])("%s selects its view and drops the category", (label, view) => {
    const props = renderSidebar({ activeCategory: "Reports" });
    fireEvent.click(item(label));
    expect(props.onViewChange).toHaveBeenCalledWith(view);
    expect(props.onCategoryChange).toHaveBeenCalledWith(null);
  });

  it.each([
    ["another category selects it", "admin", "admin"],
    ["the selected category deselects it", "Reports", null],
  ])("%s, under the view all", (_case, name, selected) => {
    const props = renderSidebar({ activeView: "all", activeCategory: "Reports" });
    fireEvent.click(item(name));
    expect(props.onViewChange.mock.calls).toEqual([["all"]]);
    expect(props.onCategoryChange.mock.calls).toEqual([[selected]]);
  });
});

describe("adding a category", () => {
  const addButton = () => screen.getByRole("button", { name: "Add Category" });
  const input = () => screen.getByPlaceholderText("New category name") as HTMLInputElement;
  const open = () => fireEvent.click(addButton());
  const type = (text: string) => fireEvent.change(input(), { target: { value: text } });
  const key = (name: string) => fireEvent.keyDown(input(), { key: name });

  it("opens a focused input at the end of the list", () => {
    renderSidebar();
    expect(screen.queryByPlaceholderText("New category name")).toBeNull();
    open();
    expect(document.activeElement).toBe(input());
  });

  it.each([
    ["Enter", () => key("Enter")],
    ["leaving the input", () => act(() => input().blur())],
  ])("%s adds the trimmed name, shows it and closes the input", (_case, commit) => {
    const props = renderSidebar();
    open();
    type("  Monthly  ");
    commit();
    expect(props.onCategoryAdd.mock.calls).toEqual([["Monthly"]]);
    expect(props.onViewChange.mock.calls).toEqual([["all"]]);
    expect(props.onCategoryChange.mock.calls).toEqual([["Monthly"]]);
    expect(screen.queryByPlaceholderText("New category name")).toBeNull();
  });

  it("Escape closes and clears the input without a report", () => {
    const props = renderSidebar();
    open();
    type("Monthly");
    key("Escape");
    expect(screen.queryByPlaceholderText("New category name")).toBeNull();
    open();
    expect(input().value).toBe("");
    expect(props.onCategoryAdd).not.toHaveBeenCalled();
  });

  it("an empty name closes the input without a report", () => {
    const props = renderSidebar();
    open();
    type("   ");
    key("Enter");
    expect(screen.queryByPlaceholderText("New category name")).toBeNull();
    expect(props.onCategoryAdd).not.toHaveBeenCalled();
  });

  it.each([
    ["a scripts' category with spaces around it", " Reports "],
    ["a scripts' category", "admin"],
    ["a custom category without scripts", "Drafts"],
  ])("refuses %s: the input shakes, keeps its text selected and stays open", (_case, name) => {
    const props = renderSidebar();
    const select = vi.spyOn(HTMLInputElement.prototype, "select");
    open();
    type(name);
    key("Enter");
    expect(input().classList).toContain("field-card-reject");
    expect(document.activeElement).toBe(input());
    expect(select).toHaveBeenCalledTimes(1);
    expect(input().value).toBe(name);
    expect(props.onCategoryAdd).not.toHaveBeenCalled();
    expect(props.onViewChange).not.toHaveBeenCalled();
  });

  it("ignores a blur for 50 ms after a refusal, then refuses again", () => {
    vi.useFakeTimers();
    renderSidebar();
    const select = vi.spyOn(HTMLInputElement.prototype, "select");
    open();
    type("Reports");
    key("Enter");
    expect(input().classList).toContain("field-card-reject");

    act(() => input().blur());
    expect(select).toHaveBeenCalledTimes(1); // the blur did not commit again
    act(() => input().focus());
    act(() => { vi.advanceTimersByTime(50); });
    act(() => input().blur());
    expect(select).toHaveBeenCalledTimes(2);
    expect(input().classList).toContain("field-card-reject");
  });

  it.each([
    ["Enter", 1],
    ["Escape", 0],
  ])("a blur arriving after %s closed the input commits nothing more", (closingKey, adds) => {
    const props = renderSidebar();
    open();
    type("Monthly");
    const field = input();
    // Within one act the input is still there when the blur comes, as when a
    // web view blurs an input it is removing.
    act(() => {
      fireEvent.keyDown(field, { key: closingKey });
      fireEvent.blur(field);
    });
    expect(props.onCategoryAdd).toHaveBeenCalledTimes(adds);
  });

  it("does not commit on Enter while an input method composes", () => {
    const props = renderSidebar();
    open();
    type("にっぽう");
    fireEvent.keyDown(input(), { key: "Enter", isComposing: true });
    expect(props.onCategoryAdd).not.toHaveBeenCalled();
    expect(input()).toBeTruthy();
  });
});

describe("the category menu", () => {
  const openMenu = (name: string) => fireEvent.contextMenu(item(name), { clientX: 120, clientY: 340 });
  const menu = () => screen.getByRole("menu");

  it("opens at the pointer instead of the web view's menu, with its items in order", () => {
    renderSidebar();
    expect(openMenu("Reports")).toBe(false); // default prevented
    expect(menu().style.left).toBe("120px");
    expect(menu().style.top).toBe("340px");
    expect(within(menu()).getAllByRole("menuitem").map((entry) => entry.textContent)).toEqual([
      "Rename",
      "New script",
      "Export category",
      "Delete category",
    ]);
    // In the theme's red for destructive entries, which reads in every theme (a fixed light red did not in the light ones).
    const remove = within(menu()).getByRole("menuitem", { name: "Delete category" });
    expect(remove.className).toContain("text-danger");
    expect(remove.style.color).toBe("");
  });

  it.each([
    ["New script", "onCategoryCreateScript"],
    ["Export category", "onCategoryExport"],
    ["Delete category", "onCategoryDelete"],
  ] as const)("%s closes the menu and reports the category", (label, handler) => {
    const props = renderSidebar();
    openMenu("admin");
    fireEvent.click(within(menu()).getByRole("menuitem", { name: label }));
    expect(props[handler].mock.calls).toEqual([["admin"]]);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(props.onCategoryChange).not.toHaveBeenCalled();
  });

  it("closes on a press outside it, not on one inside", () => {
    renderSidebar();
    openMenu("Reports");
    fireEvent.mouseDown(within(menu()).getByRole("menuitem", { name: "Rename" }));
    expect(screen.queryByRole("menu")).not.toBeNull();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("renaming a category", () => {
  const startRename = (name: string) => {
    fireEvent.contextMenu(item(name), { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    return screen.getByDisplayValue(name) as HTMLInputElement;
  };

  it("replaces the row with a focused input holding the name", () => {
    renderSidebar();
    const input = startRename("Reports");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(input);
    expect(screen.queryByRole("button", { name: /^Reports/ })).toBeNull();
  });

  it.each([
    ["Enter", (input: HTMLInputElement) => fireEvent.keyDown(input, { key: "Enter" })],
    ["leaving the input", (input: HTMLInputElement) => act(() => input.blur())],
  ])("%s reports the old and the trimmed new name", (_case, commit) => {
    const props = renderSidebar();
    const input = startRename("Reports");
    fireEvent.change(input, { target: { value: " Monthly " } });
    commit(input);
    expect(props.onCategoryRename.mock.calls).toEqual([["Reports", "Monthly"]]);
    expect(screen.queryByDisplayValue(/Monthly/)).toBeNull();
  });

  it.each([
    ["Escape", "Monthly", "Escape"],
    ["an unchanged name", " Reports ", "Enter"],
    ["an empty name", "  ", "Enter"],
  ])("%s ends rename mode without a report", (_case, text, key) => {
    const props = renderSidebar();
    const input = startRename("Reports");
    fireEvent.change(input, { target: { value: text } });
    fireEvent.keyDown(input, { key });
    expect(props.onCategoryRename).not.toHaveBeenCalled();
    expect(item("Reports")).toBeTruthy();
  });

  it.each([["admin"], ["Drafts"]])("refuses the existing name %s and stays open", (name) => {
    const props = renderSidebar();
    const input = startRename("Reports");
    fireEvent.change(input, { target: { value: name } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(props.onCategoryRename).not.toHaveBeenCalled();
    expect(input.isConnected).toBe(true);
    expect(input.classList).toContain("field-card-reject");
    expect(document.activeElement).toBe(input);
  });
});
