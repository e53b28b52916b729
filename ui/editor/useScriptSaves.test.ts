import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { savePresetValues, updateScript } from "../api";
import { installFakeKeyHost, removeFakeHost } from "../platform/fakeHost";
import { useScriptSaves, type ScriptDraft, type ScriptSaves } from "./useScriptSaves";

vi.mock("../api", async (original) => ({
  ...(await original<typeof import("../api")>()),
  updateScript: vi.fn(),
  savePresetValues: vi.fn(),
}));

const update = vi.mocked(updateScript);
const presets = vi.mocked(savePresetValues);

beforeEach(() => {
  vi.useFakeTimers();
  update.mockReset().mockResolvedValue({} as never);
  presets.mockReset().mockResolvedValue(undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const text = (code: string): ScriptDraft => ({ name: "N", description: "D", code });
const sent = (id: string, code: string, group: string | null = "G") => ({
  id,
  name: "N",
  description: "D",
  code,
  group_name: group,
});

function mount(id = "s1", group: string | null = "G") {
  return renderHook(({ scriptId }) => useScriptSaves(scriptId, group), { initialProps: { scriptId: id } });
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("the auto-save", () => {
  it("saves once, a second after the last change, with name, description, code and category", async () => {
    const { result } = mount();
    for (const code of ["a", "ab", "abc"]) {
      act(() => result.current.scheduleSave(text(code)));
      await advance(900);
    }
    expect(update).not.toHaveBeenCalled();
    await advance(100);
    expect(update).toHaveBeenCalledTimes(1);
    expect(update).toHaveBeenCalledWith(sent("s1", "abc"));
  });

  it("before a run drops the waiting save and stores the text on the screen at once", async () => {
    const { result } = mount("s1", null);
    act(() => result.current.scheduleSave(text("old")));
    let failure: string | null | undefined;
    await act(async () => {
      failure = await result.current.saveNow(text("new"));
    });
    expect(failure).toBeNull();
    expect(update).toHaveBeenCalledWith(sent("s1", "new", null));
    await advance(2000);
    expect(update).toHaveBeenCalledTimes(1);
  });

  it("answers why when that save fails, and says so until a later save succeeds", async () => {
    const { result } = mount();
    update.mockRejectedValueOnce("database is locked");
    let failure: string | null | undefined;
    await act(async () => {
      failure = await result.current.saveNow(text("x"));
    });
    expect(failure).toBe("database is locked");
    expect(result.current.saveError).toBe("database is locked");
    act(() => result.current.scheduleSave(text("xy")));
    await advance(1000);
    expect(result.current.saveError).toBeNull();
  });
});

describe("leaving the page", () => {
  it.each([
    ["unmounted", (view: ReturnType<typeof mount>) => view.unmount()],
    ["shown another script", (view: ReturnType<typeof mount>) => view.rerender({ scriptId: "s2" })],
  ])("when %s, sends the waiting text and preset values at once", async (_case, leave) => {
    const view = mount();
    act(() => {
      view.result.current.scheduleSave(text("typed"));
      view.result.current.schedulePresets({ a: "1" });
    });
    act(() => leave(view));
    expect(update).toHaveBeenCalledWith(sent("s1", "typed"));
    expect(presets).toHaveBeenCalledWith("s1", { a: "1" });
    await advance(2000);
    expect(update).toHaveBeenCalledTimes(1);
    expect(presets).toHaveBeenCalledTimes(1);
  });

  it("sends a text whose auto-save had failed", async () => {
    const view = mount();
    update.mockRejectedValueOnce("disk full");
    act(() => view.result.current.scheduleSave(text("kept")));
    await advance(1000);
    view.unmount();
    expect(update).toHaveBeenCalledTimes(2);
    expect(update).toHaveBeenLastCalledWith(sent("s1", "kept"));
  });

  it("asked before the user leaves, sends what waits and answers why it could not be stored", async () => {
    const view = mount();
    const leave = async () => {
      let failure: string | null | undefined;
      await act(async () => {
        failure = await view.result.current.saveBeforeLeaving();
      });
      return failure;
    };
    expect(await leave()).toBeNull();
    expect(update).not.toHaveBeenCalled();

    act(() => view.result.current.scheduleSave(text("typed")));
    update.mockRejectedValueOnce("Script not found after update");
    expect(await leave()).toBe("Script not found after update");
    expect(update).toHaveBeenLastCalledWith(sent("s1", "typed"));
    expect(view.result.current.saveError).toBe("Script not found after update");
    // The waiting save was dropped for this one: nothing more goes by itself.
    await advance(2000);
    expect(update).toHaveBeenCalledTimes(1);

    act(() => view.result.current.schedulePresets({ a: "1" }));
    presets.mockRejectedValueOnce("no such field");
    expect(await leave()).toBe("no such field");
    expect(update).toHaveBeenCalledTimes(2);
    expect(await leave()).toBeNull();
    expect(presets).toHaveBeenLastCalledWith("s1", { a: "1" });
    expect(view.result.current.saveError).toBeNull();
  });

  it("asked before the user leaves, first takes the keys typed before that are still on their way", async () => {
    const view = mount();
    const host = installFakeKeyHost();
    // The editor's changes, as the desktop hands it the keys one by one.
    let code = "pri";
    const edit = (event: KeyboardEvent) => {
      code += event.key;
      view.result.current.scheduleSave(text(code));
    };
    window.addEventListener("keydown", edit);
    try {
      act(() => view.result.current.scheduleSave(text(code)));
      host.type("n", "t");
      let failure: string | null | undefined;
      const leaving = act(async () => {
        failure = await view.result.current.saveBeforeLeaving();
      });
      host.deliver();
      await leaving;
      expect(failure).toBeNull();
      expect(update).toHaveBeenCalledTimes(1);
      expect(update).toHaveBeenCalledWith(sent("s1", "print"));
    } finally {
      window.removeEventListener("keydown", edit);
      removeFakeHost();
    }
  });

  it("discarded on the user's word, sends nothing as the page goes", async () => {
    const view = mount();
    update.mockRejectedValueOnce("disk full");
    act(() => view.result.current.scheduleSave(text("lost")));
    await advance(1000);
    act(() => {
      view.result.current.scheduleSave(text("lost too"));
      view.result.current.schedulePresets({ a: "1" });
      view.result.current.discardUnsaved();
    });
    view.unmount();
    await advance(2000);
    expect(update).toHaveBeenCalledTimes(1);
    expect(presets).not.toHaveBeenCalled();
  });

  it("sends nothing when everything was saved", async () => {
    const view = mount();
    act(() => view.result.current.scheduleSave(text("a")));
    act(() => view.result.current.schedulePresets({ a: "1" }));
    await advance(1000);
    view.unmount();
    expect(update).toHaveBeenCalledTimes(1);
    expect(presets).toHaveBeenCalledTimes(1);
  });
});

describe("preset values", () => {
  it("are saved 250 ms after the last change, and flushed at once before a run", async () => {
    const { result } = mount();
    act(() => result.current.schedulePresets({ a: "1" }));
    await advance(200);
    act(() => result.current.schedulePresets({ a: "12" }));
    await advance(249);
    expect(presets).not.toHaveBeenCalled();
    await advance(1);
    expect(presets).toHaveBeenCalledExactlyOnceWith("s1", { a: "12" });

    act(() => result.current.schedulePresets({ a: "123" }));
    await act(() => result.current.flushPresets());
    expect(presets).toHaveBeenLastCalledWith("s1", { a: "123" });
    await advance(1000);
    expect(presets).toHaveBeenCalledTimes(2);
  });

  it("that failed to save are shown as not saved and sent again with the next flush", async () => {
    const { result } = mount();
    presets.mockRejectedValueOnce("no such field");
    act(() => result.current.schedulePresets({ a: "1" }));
    await advance(250);
    expect(result.current.saveError).toBe("no such field");
    await act(() => result.current.flushPresets());
    expect(presets).toHaveBeenLastCalledWith("s1", { a: "1" });
    expect(result.current.saveError).toBeNull();
  });
});

describe("the not-saved notice", () => {
  it("keeps each kind of failure until that kind saves again", async () => {
    const { result } = mount();
    act(() => result.current.reportSaveError("fields", "bad field"));
    expect(result.current.saveError).toBe("bad field");
    act(() => result.current.schedulePresets({ a: "1" }));
    await advance(250);
    expect(result.current.saveError).toBe("bad field");
    act(() => result.current.reportSaveError("fields", null));
    expect(result.current.saveError).toBeNull();
  });
});

describe("an edit that empties the code", () => {
  const mountWith = (loaded: string) =>
    renderHook(() => useScriptSaves("s1", "G", loaded));

  it.each([
    ["everything deleted", "print(1)", [""]],
    ["only blanks left", "print(1)", ["  \n"]],
    ["typed into an empty script, then deleted", "", ["a", ""]],
  ])("is held, and leaving the page keeps the stored code: %s", async (_case, loaded, edits) => {
    const view = mountWith(loaded);
    for (const code of edits) {
      act(() => view.result.current.scheduleSave(text(code)));
      await advance(1000);
    }
    const stored = update.mock.calls.map(([request]) => request.code);
    await advance(10_000);
    view.unmount();
    expect(update.mock.calls.map(([request]) => request.code)).toEqual(stored);
    expect(stored).not.toContain(edits.at(-1));
  });

  it.each([
    ["the next edit brings code back (Undo)", (saves: ScriptSaves) => saves.scheduleSave(text("print(1)")), "print(1)"],
    ["the next edit keeps it empty but changes the name", (saves: ScriptSaves) => saves.scheduleSave({ ...text(""), name: "M" }), ""],
    ["a save the user asks for", (saves: ScriptSaves) => void saves.saveNow(text("")), ""],
  ])("is saved with the user's next action: %s", async (_case, next, code) => {
    const view = mountWith("print(1)");
    act(() => view.result.current.scheduleSave(text("")));
    await advance(5000);
    expect(update).not.toHaveBeenCalled();
    act(() => next(view.result.current));
    await advance(1000);
    expect(update).toHaveBeenCalledTimes(1);
    expect(update.mock.calls[0]![0].code).toBe(code);
  });
});

describe("a blank name", () => {
  it("is never sent: the name last stored goes with the rest of the text", async () => {
    const { result } = renderHook(() => useScriptSaves("s1", "G", "", "Report"));
    const names = () => update.mock.calls.map(([request]) => request.name);
    act(() => result.current.scheduleSave({ ...text("a"), name: "" }));
    await advance(1000);
    expect(update).toHaveBeenLastCalledWith({ ...sent("s1", "a"), name: "Report" });
    act(() => result.current.scheduleSave({ ...text("ab"), name: "Weekly" }));
    await advance(1000);
    act(() => result.current.scheduleSave({ ...text("abc"), name: " \u3000\u0085" }));
    await advance(1000);
    await act(async () => {
      await result.current.saveNow({ ...text("abcd"), name: "\t" });
    });
    expect(names()).toEqual(["Report", "Weekly", "Weekly", "Weekly"]);
    expect(update.mock.calls.map(([request]) => request.code)).toEqual(["a", "ab", "abc", "abcd"]);
  });

  it("keeps the loaded name when a save with another name failed", async () => {
    const { result } = renderHook(() => useScriptSaves("s1", "G", "", "Report"));
    update.mockRejectedValueOnce("database is locked");
    act(() => result.current.scheduleSave({ ...text("a"), name: "Lost" }));
    await advance(1000);
    act(() => result.current.scheduleSave({ ...text("b"), name: "" }));
    await advance(1000);
    expect(update).toHaveBeenLastCalledWith({ ...sent("s1", "b"), name: "Report" });
  });
});
