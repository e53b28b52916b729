import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { openPath } from "../api";
import { catalogue, initCatalogue } from "../i18n";
import { FileChangesView } from "./FileChangesView";

vi.mock("../api", async (original) => ({ ...(await original<typeof import("../api")>()), openPath: vi.fn() }));

initCatalogue("en");

const folders = [
  {
    folder: "/home/u/out",
    changes: [{ kind: "added" as const, name: "report.csv", path: "/home/u/out/report.csv", is_dir: false, size: 10, old_size: null }],
  },
];

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.mocked(openPath).mockReset().mockRejectedValue("xdg-open is not installed");
});

describe("a changed file that cannot be opened", () => {
  it.each([
    ["en", "Could not open /home/u/out/report.csv: xdg-open is not installed"],
    ["ja", "/home/u/out/report.csv を開けませんでした: xdg-open is not installed"],
  ])("says why under the list (%s)", async (language, message) => {
    await catalogue.changeLanguage(language);
    render(<FileChangesView folders={folders} />);
    fireEvent.click(screen.getByText("report.csv"));
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect(openPath).toHaveBeenCalledWith("/home/u/out/report.csv");
  });
});

describe("a folder of kept files listed in part", () => {
  const kept = (unlisted?: number) => [
    {
      folder: "/home/u/Dovex/Report 2026-12-15 14-30-05",
      changes: [
        { kind: "added" as const, name: "f0000.csv", path: "/home/u/Dovex/Report 2026-12-15 14-30-05/f0000.csv", is_dir: false, size: 3, old_size: null },
      ],
      ...(unlisted === undefined ? {} : { unlisted }),
    },
  ];

  it.each([
    ["en", "…and 99499 more in this folder"],
    ["ja", "…ほか 99499 件（このフォルダー内）"],
  ])("ends with the count of the rest, and the folder opens (%s)", async (language, more) => {
    await catalogue.changeLanguage(language);
    vi.mocked(openPath).mockReset().mockResolvedValue(undefined);
    render(<FileChangesView folders={kept(99499)} />);
    expect(screen.getByTestId("file-changes").textContent).toContain(more);
    fireEvent.click(screen.getByText("/home/u/Dovex/Report 2026-12-15 14-30-05"));
    expect(openPath).toHaveBeenCalledWith("/home/u/Dovex/Report 2026-12-15 14-30-05");
  });

  it("adds nothing to a list written before lists had a count", async () => {
    await catalogue.changeLanguage("en");
    render(<FileChangesView folders={kept()} />);
    expect(screen.getByTestId("file-changes").textContent).not.toMatch(/more in this folder/);
    expect(screen.getByText("f0000.csv")).toBeTruthy();
  });
});
