import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initCatalogue } from "../i18n";
import { DelayedLoading, LOADING_DELAY_MS } from "./DelayedLoading";

initCatalogue("en");

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

function Awaited({ ready }: { ready: boolean }) {
  return ready ? <p>content</p> : <DelayedLoading className="" />;
}

describe("DelayedLoading", () => {
  it.each<[string, number, string[]]>([
    ["an answer before the delay never shows the word", LOADING_DELAY_MS - 1, []],
    ["a longer wait shows it once the delay is over", LOADING_DELAY_MS + 1, ["Loading..."]],
  ])("%s", (_case, waited, seen) => {
    const { rerender } = render(<Awaited ready={false} />);
    const drawn: string[] = [];
    const look = () => {
      if (screen.queryByText("Loading...")) drawn.push("Loading...");
    };
    look();
    act(() => void vi.advanceTimersByTime(waited));
    look();
    rerender(<Awaited ready />);
    expect(screen.getByText("content")).toBeTruthy();
    expect(screen.queryByText("Loading...")).toBeNull();
    expect(drawn).toEqual(seen);
  });

  it("starts its delay again for a new wait", () => {
    const { rerender } = render(<Awaited ready={false} />);
    act(() => void vi.advanceTimersByTime(LOADING_DELAY_MS + 1));
    rerender(<Awaited ready />);
    rerender(<Awaited ready={false} />);
    expect(screen.queryByText("Loading...")).toBeNull();
    act(() => void vi.advanceTimersByTime(LOADING_DELAY_MS + 1));
    expect(screen.getByText("Loading...")).toBeTruthy();
  });
});
