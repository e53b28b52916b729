import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getScript, listInputFields } from "../../api";
import { initCatalogue } from "../../i18n";
import { ScriptPage } from "./ScriptPage";

vi.mock("../../api", async (original) => ({
  ...(await original<typeof import("../../api")>()),
  getScript: vi.fn(),
  listInputFields: vi.fn(),
}));

initCatalogue("en");

beforeEach(() => {
  vi.mocked(getScript).mockReset().mockRejectedValue("Script not found");
  vi.mocked(listInputFields).mockReset().mockResolvedValue([]);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

describe("a script that cannot be loaded", () => {
  it("shows why, with the way back, instead of loading for ever", async () => {
    render(
      <MemoryRouter initialEntries={["/script/gone"]}>
        <Routes>
          <Route path="/" element={<p>library</p>} />
          <Route path="/script/:id" element={<ScriptPage />} />
        </Routes>
      </MemoryRouter>,
    );
    expect(screen.getByText("Loading...")).toBeTruthy();
    await act(async () => undefined);
    expect(screen.getByRole("alert").textContent).toBe("Script not found");
    expect(screen.queryByText("Loading...")).toBeNull();
    expect(getScript).toHaveBeenCalledWith("gone");
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.getByText("library")).toBeTruthy();
  });
});
