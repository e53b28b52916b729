import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createDovexrun } from "../api";
import { initCatalogue } from "../i18n";
import { saveDialog } from "../platform";
import { createShortcut } from "./createShortcut";

vi.mock("../api", () => ({ createDovexrun: vi.fn() }));
vi.mock("../platform", () => ({ saveDialog: vi.fn() }));

const dialog = vi.mocked(saveDialog);
const write = vi.mocked(createDovexrun);
const script = { id: "s1", name: "Daily report" };

beforeAll(() => {
  initCatalogue("en");
});

beforeEach(() => {
  dialog.mockReset();
  write.mockReset().mockResolvedValue(undefined);
});

describe("createShortcut", () => {
  it.each([
    ["/home/me/report", "/home/me/report.dovexrun"],
    ["/home/me/report.dovexrun", "/home/me/report.dovexrun"],
    ["/home/me/report.txt", "/home/me/report.txt.dovexrun"],
  ])("answers the file the core writes for %s", async (chosen, written) => {
    dialog.mockResolvedValue(chosen);
    await expect(createShortcut(script)).resolves.toBe(written);
  });

  it("suggests the script's name with the launch-file filter and writes where the user chose", async () => {
    dialog.mockResolvedValue("/home/me/Desktop/report.dovexrun");
    await expect(createShortcut(script)).resolves.toBe("/home/me/Desktop/report.dovexrun");
    expect(dialog).toHaveBeenCalledWith({
      title: "Create Shortcut",
      defaultPath: "Daily report.dovexrun",
      filters: [{ name: "Dovex Runner", extensions: ["dovexrun"] }],
    });
    expect(write).toHaveBeenCalledWith("s1", "/home/me/Desktop/report.dovexrun");
  });

  it.each([
    ["a cancelled dialog", () => dialog.mockResolvedValue(null), 0],
    ["a dialog that fails", () => dialog.mockRejectedValue("no dialog"), 0],
    ["a write that fails", () => {
      dialog.mockResolvedValue("/read-only/x.dovexrun");
      write.mockRejectedValue("Failed to write file: Permission denied (os error 13)");
    }, 1],
  ])("shows nothing after %s", async (_case, arrange, writes) => {
    arrange();
    await expect(createShortcut(script)).resolves.toBeNull();
    expect(write).toHaveBeenCalledTimes(writes);
  });
});
