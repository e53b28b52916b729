import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { initCatalogue } from "../i18n";
import { ConfirmDialog, type ConfirmChoice } from "./ConfirmDialog";

initCatalogue("en");

const buttonTexts = () => screen.getAllByRole("button").map((button) => button.textContent);

describe("ConfirmDialog", () => {
  it.each<[string, ConfirmChoice["tone"][], string[]]>([
    ["one answer stands after Cancel", ["danger"], ["Cancel", "a0"]],
    ["several answers stand above Cancel, in their order", ["primary", "danger"], ["a0", "a1", "Cancel"]],
  ])("%s", (_case, tones, expected) => {
    const choices = tones.map((tone, at) => ({ label: `a${at}`, tone, onChoose: vi.fn() }));
    render(<ConfirmDialog message="Sure?" choices={choices} onCancel={vi.fn()} />);
    expect(buttonTexts()).toEqual(expected);
  });

  it("answers with the chosen way only, and Cancel with the cancel", () => {
    const choices = ["a0", "a1"].map((label) => ({ label, tone: "plain" as const, onChoose: vi.fn() }));
    const onCancel = vi.fn();
    render(<ConfirmDialog choices={choices} onCancel={onCancel} />);
    fireEvent.click(screen.getByRole("button", { name: "a1" }));
    expect([choices[0]!.onChoose, choices[1]!.onChoose, onCancel].map((handler) => handler.mock.calls.length)).toEqual([0, 1, 0]);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("shows the whole name on hover over a question that holds it shortened", () => {
    render(<ConfirmDialog title="Delete" message='Delete "Mon…"?' fullName="Monthly report" choices={[]} onCancel={vi.fn()} />);
    expect(screen.getByTitle("Monthly report").textContent).toBe('Delete "Mon…"?');
  });
});
