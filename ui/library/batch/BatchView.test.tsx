import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useEffect } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { chooseFromList } from "../../common/selectListTesting";
import {
  createBatch,
  deleteBatch,
  executeBatch,
  getRunningScripts,
  listBatches,
  listInputFields,
  updateBatch,
  type BatchWithItems,
} from "../../api";
import { ExecutionProvider, useExecution, type ExecutionState } from "../../execution";
import { makeField } from "../../fields/testing";
import { catalogue, initCatalogue } from "../../i18n";
import { makeScript } from "../scriptFixture";
import { droppedOrder, itemDragId } from "./BatchEditor";
import { BatchView } from "./BatchView";

vi.mock("../../api", async (original) => ({
  ...(await original<typeof import("../../api")>()),
  listBatches: vi.fn(),
  createBatch: vi.fn(),
  updateBatch: vi.fn(),
  deleteBatch: vi.fn(),
  executeBatch: vi.fn(),
  listInputFields: vi.fn(),
  getSetting: vi.fn(async () => null),
  getRunningScripts: vi.fn(),
}));

initCatalogue("en");
const list = vi.mocked(listBatches);
const execute = vi.mocked(executeBatch);
const fields = vi.mocked(listInputFields);
const update = vi.mocked(updateBatch);
const create = vi.mocked(createBatch);

function entry(id: string, mode: string, names: (string | null)[], group: string | null = null): BatchWithItems {
  return {
    batch: { id, name: `Set ${id}`, mode, group_name: group, execution_count: 2, created_at: "", updated_at: "" },
    items: names.map((name, index) => ({ id: `${id}-${index}`, batch_id: id, script_id: `s${index + 1}`, sort_order: index, script_name: name })),
  };
}

const scripts = [makeScript("s1", { name: "A" }), makeScript("s2", { name: "B" }), makeScript("s3", { name: "C" })];
let execution: ExecutionState | null = null;
function Probe() {
  const state = useExecution();
  useEffect(() => {
    execution = state;
  });
  return null;
}

async function show(props: { filterCategory?: string; createTrigger?: number } = {}) {
  const onCount = vi.fn();
  const onGroups = vi.fn();
  const view = render(
    <ExecutionProvider>
      <Probe />
      <BatchView
        scripts={scripts}
        filterCategory={props.filterCategory ?? ""}
        onGroupsChange={onGroups}
        onCountChange={onCount}
        createTrigger={props.createTrigger ?? 0}
      />
    </ExecutionProvider>,
  );
  await act(async () => undefined);
  return { onCount, onGroups, view };
}

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  execution = null;
  list.mockReset();
  execute.mockReset().mockResolvedValue("b1");
  fields.mockReset().mockResolvedValue([]);
  update.mockReset().mockResolvedValue(undefined);
  create.mockReset();
  vi.mocked(getRunningScripts).mockReset().mockResolvedValue([]);
});

describe("BatchView", () => {
  it("lists the scripts with the mode's separator; a filter hides rows but not the count", async () => {
    list.mockResolvedValue([entry("b1", "sequential", ["A", "B", null], "Work"), entry("b2", "parallel", ["A", "B"], "Home")]);
    const { onCount, onGroups } = await show({ filterCategory: "Home" });
    expect(screen.getByText("A | B")).toBeTruthy();
    expect(screen.queryByText("A → B → ?")).toBeNull();
    expect(onCount).toHaveBeenLastCalledWith(2);
    expect(onGroups).toHaveBeenLastCalledWith(["Home", "Work"]);
  });

  it("a batch without scripts says so and its run button is disabled", async () => {
    list.mockResolvedValue([entry("b1", "sequential", [])]);
    await show();
    expect(screen.getByText("No scripts in batch")).toBeTruthy();
    expect(within(screen.getByTestId("batch-row")).getByRole("button", { name: "Execute" })).toHaveProperty("disabled", true);
  });

  it("runs a batch without runtime fields at once, with no runtime values", async () => {
    list.mockResolvedValue([entry("b1", "sequential", ["A", "B"])]);
    await show();
    fireEvent.click(within(screen.getByTestId("batch-row")).getByRole("button", { name: "Execute" }));
    await act(async () => undefined);
    expect(execute).toHaveBeenCalledWith("b1", undefined);
    expect(execution?.jobs).toMatchObject([{ isBatch: true, scriptId: "b1", status: "running" }]);
  });

  it("opens the runtime form when a later script asks for values", async () => {
    list.mockResolvedValue([entry("b1", "sequential", ["A", "B"])]);
    fields.mockImplementation(async (id) => (id === "s2" ? [makeField({ timing: "runtime", label: "Query" })] : []));
    await show();
    fireEvent.click(within(screen.getByTestId("batch-row")).getByRole("button", { name: "Execute" }));
    await act(async () => undefined);
    expect(screen.getByText(/Runtime Input/)).toBeTruthy();
    expect(execute).not.toHaveBeenCalled();
  });

  it("a refused run ends the batch's tab as an error and none of its scripts stays running", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    list.mockResolvedValue([entry("b1", "sequential", ["A", "B"])]);
    execute.mockRejectedValue("This batch is already running");
    await show();
    fireEvent.click(within(screen.getByTestId("batch-row")).getByRole("button", { name: "Execute" }));
    await act(async () => undefined);
    expect(execution?.jobs).toMatchObject([{ isBatch: true, scriptId: "b1", status: "error" }]);
    expect([...(execution?.runningScripts ?? [])]).toEqual([]);
    expect(within(screen.getByTestId("batch-row")).getByRole("button", { name: "Execute" })).toHaveProperty("disabled", false);
  });

  it.each([
    ["the fields of a script cannot be read", "en", () => fields.mockImplementation(async (id) => {
      if (id === "s2") throw "database is locked";
      return [];
    }), 'The set "Set b1" did not run: database is locked'],
    ["the core refuses the run", "en", () => execute.mockRejectedValue("This batch is already running"),
      'The set "Set b1" did not run: This batch is already running'],
    ["the fields of a script cannot be read", "ja", () => fields.mockRejectedValue("database is locked"),
      "「Set b1」を実行できませんでした: database is locked"],
  ])("when %s, the view says so (%s) and logs it", async (_, language, fault, message) => {
    await catalogue.changeLanguage(language);
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    list.mockResolvedValue([entry("b1", "sequential", ["A", "B"])]);
    fault();
    await show();
    fireEvent.click(within(screen.getByTestId("batch-row")).getByRole("button", { name: /Execute|実行/ }));
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect(logged).toHaveBeenCalledWith("Batch execution failed:", expect.anything());

    // The next run starts afresh; closing the message removes it.
    fireEvent.click(screen.getByRole("button", { name: /^(Close|閉じる)$/ }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["en", 'The set was not saved: UNIQUE constraint failed'],
    ["ja", "セットを保存できませんでした: UNIQUE constraint failed"],
  ])("a failed save keeps the editor open with what was entered and says why (%s)", async (language, message) => {
    await catalogue.changeLanguage(language);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    list.mockResolvedValue([entry("b1", "sequential", ["A", "B"])]);
    update.mockRejectedValue("UNIQUE constraint failed");
    await show();
    fireEvent.click(within(screen.getByTestId("batch-row")).getByRole("button", { name: /^(Edit|編集)$/ }));
    const editor = screen.getByRole("dialog");
    fireEvent.change(within(editor).getByDisplayValue("Set b1"), { target: { value: "Renamed" } });
    fireEvent.click(within(editor).getByRole("button", { name: /^(Edit|編集)$/ }));
    expect((await within(editor).findByRole("alert")).textContent).toBe(message);
    expect(within(screen.getByRole("dialog")).getByDisplayValue("Renamed")).toBeTruthy();
  });

  it("a failed deletion keeps its dialog open and says why there", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    list.mockResolvedValue([entry("b1", "sequential", ["A", "B"])]);
    vi.mocked(deleteBatch).mockRejectedValue("database is locked");
    await show();
    fireEvent.click(within(screen.getByTestId("batch-row")).getByRole("button", { name: "Delete" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    expect((await within(screen.getByRole("dialog")).findByRole("alert")).textContent).toBe(
      "The change was not made: database is locked",
    );
  });

  it("moving a batch to a category keeps its name, mode and scripts", async () => {
    list.mockResolvedValue([entry("b1", "parallel", ["A", "B"], "Work")]);
    await show();
    fireEvent.contextMenu(screen.getByTestId("batch-row"), { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByRole("menuitem", { name: "Change Category" }));
    const input = screen.getByPlaceholderText("New group name");
    fireEvent.change(input, { target: { value: "  Night  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    await act(async () => undefined);
    expect(update).toHaveBeenCalledWith("b1", { name: "Set b1", mode: "parallel", group_name: "Night", script_ids: ["s1", "s2"] });
  });

  it("the editor saves an edited batch with its category and scripts in list order", async () => {
    list.mockResolvedValue([entry("b1", "sequential", ["A", "B"], "Work")]);
    await show();
    fireEvent.doubleClick(screen.getByTestId("batch-row"));
    chooseFromList(screen.getByRole("combobox", { name: "Add Script" }), "C");
    fireEvent.click(screen.getAllByRole("button", { name: "Remove" })[0]!);
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Edit" }));
    await act(async () => undefined);
    expect(update).toHaveBeenCalledWith("b1", { name: "Set b1", mode: "sequential", group_name: "Work", script_ids: ["s2", "s3"] });
  });

  it("opens the editor for a new batch when the page's counter moves on, not when first shown", async () => {
    list.mockResolvedValue([entry("b1", "sequential", ["A"])]);
    const { view } = await show({ createTrigger: 3 });
    expect(screen.queryByText("Create Set")).toBeNull();
    view.rerender(
      <ExecutionProvider>
        <Probe />
        <BatchView scripts={scripts} filterCategory="" onGroupsChange={vi.fn()} onCountChange={vi.fn()} createTrigger={4} />
      </ExecutionProvider>,
    );
    expect(screen.getAllByText("Create Set").length).toBeGreaterThan(0);
  });
});

describe("droppedOrder", () => {
  const ids = ["a", "b", "c"];
  it.each([
    ["the third onto the first", "c", 2, 0, ["c", "a", "b"]],
    ["the first onto the third", "a", 0, 2, ["b", "c", "a"]],
    ["an entry onto itself", "b", 1, 1, ["a", "b", "c"]],
  ])("%s", (_case, id, from, to, expected) => {
    expect(droppedOrder(ids, itemDragId(from, id), itemDragId(to, ids[to]!))).toEqual(expected);
  });
  it("a drop outside any entry changes nothing", () => {
    expect(droppedOrder(ids, itemDragId(0, "a"), null)).toEqual(ids);
  });
});
