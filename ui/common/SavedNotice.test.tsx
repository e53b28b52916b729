import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initCatalogue } from "../i18n";
import { installFakeHost, removeFakeHost } from "../platform/fakeHost";
import { fileOf, folderOf, SavedNotice } from "./SavedNotice";

initCatalogue("en");

describe("a saved file's path", () => {
  it.each([
    ["/home/me/out/report.dovex", "report.dovex", "/home/me/out"],
    ["/report.dovex", "report.dovex", "/"],
    ["/home/me/my files/週報.dovexrun", "週報.dovexrun", "/home/me/my files"],
  ])("%s: file %s in %s", (path, file, folder) => {
    expect([fileOf(path), folderOf(path)]).toEqual([file, folder]);
  });
});

describe("the saved-file notice", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    removeFakeHost();
  });

  it("opens the file's folder, and goes by itself unless the pointer rests on it", async () => {
    const host = installFakeHost();
    const onClose = vi.fn();
    render(<SavedNotice saved={{ message: 'Exported to "a.dovex"', path: "/tmp/out/a.dovex" }} onClose={onClose} />);
    const notice = screen.getByRole("status");
    expect(notice.textContent).toContain('Exported to "a.dovex"');
    fireEvent.click(screen.getByRole("button", { name: "Open Folder" }));
    await act(async () => undefined);
    expect(host.mock.calls.map(([message]) => [message.cmd, message.args])).toEqual([["open_path", { path: "/tmp/out" }]]);

    fireEvent.mouseEnter(notice);
    act(() => { vi.advanceTimersByTime(60_000); });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseLeave(notice);
    act(() => { vi.advanceTimersByTime(60_000); });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
