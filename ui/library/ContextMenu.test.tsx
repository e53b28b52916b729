import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ContextMenu, MenuItem } from "./ContextMenu";

afterEach(() => {
  vi.restoreAllMocks();
});

function renderMenu(x = 100, y = 100) {
  const onClose = vi.fn();
  const chosen = vi.fn();
  const opened = vi.fn();
  const view = render(
    <>
      <p>page</p>
      <ContextMenu x={x} y={y} label="Reports" onClose={onClose}>
        <MenuItem label="Rename" onSelect={chosen} />
        <MenuItem label="More" keepOpen onSelect={opened} />
      </ContextMenu>
    </>,
  );
  return { ...view, onClose, chosen, opened };
}

// jsdom lays nothing out: give the menu a size and the window its own.
function layOut(width: number, height: number, windowWidth = 800, windowHeight = 600) {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
    width,
    height,
    top: 0,
    left: 0,
    right: width,
    bottom: height,
    x: 0,
    y: 0,
    toJSON: () => undefined,
  });
  vi.spyOn(window, "innerWidth", "get").mockReturnValue(windowWidth);
  vi.spyOn(window, "innerHeight", "get").mockReturnValue(windowHeight);
}

const menu = () => screen.getByRole("menu", { name: "Reports" });

describe("ContextMenu", () => {
  it.each([
    ["with room to spare, at the pointer", 100, 120, ["100px", "120px"]],
    ["near the right edge, moved left", 700, 120, ["620px", "120px"]],
    ["near the bottom edge, upwards from the pointer", 100, 500, ["100px", "300px"]],
    ["in the bottom-right corner, moved left and upwards", 790, 590, ["620px", "390px"]],
  ])("opens %s", (_case, x, y, [left, top]) => {
    layOut(176, 200);
    renderMenu(x, y);
    expect([menu().style.left, menu().style.top]).toEqual([left, top]);
  });

  it("keeps its corner in the window when it is larger than the window, and scrolls", () => {
    layOut(176, 700);
    renderMenu(50, 300);
    expect([menu().style.left, menu().style.top, menu().style.maxHeight]).toEqual(["50px", "4px", "592px"]);
  });

  it("moves up again when its content grows", () => {
    layOut(176, 200);
    function Growing() {
      const [more, setMore] = useState(false);
      return (
        <ContextMenu x={100} y={350} label="Reports" onClose={() => undefined}>
          <MenuItem label="More" keepOpen onSelect={() => setMore(true)} />
          {more && <p>sub-list</p>}
        </ContextMenu>
      );
    }
    render(<Growing />);
    expect(menu().style.top).toBe("350px");
    layOut(176, 300);
    fireEvent.click(screen.getByRole("menuitem", { name: "More" }));
    // No longer room below the pointer: it opens upwards from it.
    expect(menu().style.top).toBe("50px");
  });

  it("closes before an item acts, and stays open for an item that opens more", () => {
    const { onClose, chosen, opened } = renderMenu();
    fireEvent.click(screen.getByRole("menuitem", { name: "More" }));
    expect(opened).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();

    const order: string[] = [];
    onClose.mockImplementation(() => order.push("close"));
    chosen.mockImplementation(() => order.push("act"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    expect(order).toEqual(["close", "act"]);
  });

  it.each([
    ["a press outside it", () => fireEvent.mouseDown(screen.getByText("page")), 1],
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" }), 1],
    ["a press inside it", () => fireEvent.mouseDown(screen.getByRole("menuitem", { name: "Rename" })), 0],
    ["another key", () => fireEvent.keyDown(document.body, { key: "Enter" }), 0],
  ])("%s closes it %i time(s)", (_case, act, closes) => {
    const { onClose } = renderMenu();
    act();
    expect(onClose).toHaveBeenCalledTimes(closes);
  });
});
