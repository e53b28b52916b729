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
