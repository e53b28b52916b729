import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished } from "vitest";
import type { InputField, LaunchEntry } from "../api/types";
import { makeField } from "../fields/testing";
import { catalogue, initCatalogue } from "../i18n";
import type { HostMessage, HostReply } from "../platform";
import { hostEmit, installFakeHost, removeFakeHost } from "../platform/fakeHost";
import { RunnerPage } from "./RunnerPage";

initCatalogue("en");

let queue: LaunchEntry[];
let fields: Record<string, InputField[]>;
let executeAnswer: (scriptId: string) => HostReply;
let settings: Record<string, string>;
let post: ReturnType<typeof installFakeHost>;

const calls = (cmd: string) => post.mock.calls.map(([message]) => message).filter((message: HostMessage) => message.cmd === cmd);

beforeEach(async () => {
  await catalogue.changeLanguage("en");
  queue = [];
  fields = {};
  executeAnswer = () => ({ ok: true, value: "exec-1" });
  settings = {};
  post = installFakeHost((message) => {
    const args = message.args;
    switch (message.cmd) {
      case "get_launch_entry":
        return { ok: true, value: queue.shift() ?? null };
      case "get_script": {
        const id = args.id as string;
        return id in fields ? { ok: true, value: { id, name: `Script ${id}` } } : { ok: false, error: "Script not found" };
      }
      case "list_input_fields":
        return { ok: true, value: fields[args.scriptId as string] ?? [] };
      case "execute_script":
        return executeAnswer(args.scriptId as string);
      case "check_path_exists":
        return { ok: true, value: false };
      case "list_pending_prompts":
        return { ok: true, value: [] };
      case "get_setting":
        return { ok: true, value: settings[args.key as string] ?? null };
      case "plugin:window|is_focused":
        return { ok: true, value: true };
      default:
        return { ok: true, value: null };
    }
  });
});

afterEach(removeFakeHost);

const entry = (script_id: string, pending_prompt_id: string | null = null): LaunchEntry => ({
  script_id,
  pending_prompt_id,
  source: pending_prompt_id ? "schedule_popup" : "dovex_run",
});
const asked = (label: string) => [makeField({ name: "v", label, timing: "runtime", last_value: "x" })];

describe("RunnerPage", () => {
  it("gives entries that need input the form one after another, in arrival order", async () => {
    fields = { a: asked("A value"), b: asked("B value") };
    queue = [entry("a"), entry("b", "p-b")];
    render(<RunnerPage />);
    const form = await screen.findByTestId("runner-form");
    expect(within(form).getByText(/Script a/)).toBeTruthy();
    // The later entry waits without a row.
    expect(screen.queryAllByTestId("runner-job")).toHaveLength(0);

    fireEvent.click(within(form).getByRole("button", { name: "Execute" }));
    await waitFor(() => expect(within(screen.getByTestId("runner-form")).getByText(/Script b/)).toBeTruthy());
    expect(calls("execute_script").map((call) => call.args.scriptId)).toEqual(["a"]);

    fireEvent.click(within(screen.getByTestId("runner-form")).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByTestId("runner-form")).toBeNull());
    expect(calls("complete_launch_entry").map((call) => call.args)).toEqual([{ pendingPromptId: "p-b" }]);
    expect(screen.getAllByTestId("runner-job").map((row) => row.dataset.status)).toEqual(["running"]);
  });

  it.each([
    ["off: closes once no form is left", "false", [0, 0, 1]],
    ["on: stays open", "true", [0, 0, 0]],
  ])("with the runner window setting %s", async (_, show, closesAfterEach) => {
    settings = { show_runner_window: show };
    fields = { a: asked("A value"), b: asked("B value"), c: asked("C value") };
    queue = [entry("a"), entry("b", "p-b"), entry("c")];
    render(<RunnerPage />);
    const closes = () => calls("plugin:window|close").length;
    for (const [at, script] of ["a", "b", "c"].entries()) {
      const form = await screen.findByTestId("runner-form");
      await waitFor(() => expect(within(form).getByText(new RegExp(`Script ${script}`))).toBeTruthy());
      fireEvent.click(within(form).getByRole("button", { name: "Execute" }));
      await waitFor(() => expect(calls("execute_script")).toHaveLength(at + 1));
      await waitFor(() => expect(closes()).toBe(closesAfterEach[at]));
    }
    expect(calls("execute_script").map((call) => call.args.scriptId)).toEqual(["a", "b", "c"]);
    expect(screen.queryByTestId("runner-form")).toBeNull();
  });

  it("gives the form's first field the keyboard, and Enter in a field executes once the values pass", async () => {
    fields = {
      a: [
        makeField({ name: "v", label: "First value", timing: "runtime", sort_order: 1 }),
        makeField({ name: "w", label: "Second value", timing: "runtime", sort_order: 2 }),
      ],
    };
    queue = [entry("a")];
    render(<RunnerPage />);
    const form = await screen.findByTestId("runner-form");
    const first = within(form).getByLabelText("First value");
    await waitFor(() => expect(document.activeElement).toBe(first));

    fireEvent.change(first, { target: { value: "one" } });
    fireEvent.keyDown(first, { key: "Enter" });
    expect(calls("execute_script")).toHaveLength(0);

    const second = within(form).getByLabelText("Second value");
    fireEvent.change(second, { target: { value: "two" } });
    fireEvent.keyDown(second, { key: "Enter" });
    await waitFor(() => expect(calls("execute_script")).toHaveLength(1));
    expect(calls("execute_script")[0]!.args.inputs).toEqual({ v: "one", w: "two" });
    await waitFor(() => expect(screen.queryByTestId("runner-form")).toBeNull());
  });

  it("with the runner window set not to show, cancelling the last form after an Execute closes it", async () => {
    settings = { show_runner_window: "false" };
    fields = { a: asked("A value"), b: asked("B value") };
    queue = [entry("a"), entry("b")];
    render(<RunnerPage />);
    fireEvent.click(within(await screen.findByTestId("runner-form")).getByRole("button", { name: "Execute" }));
    await waitFor(() => expect(within(screen.getByTestId("runner-form")).getByText(/Script b/)).toBeTruthy());
    expect(calls("plugin:window|close")).toHaveLength(0);
    fireEvent.click(within(screen.getByTestId("runner-form")).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(calls("plugin:window|close")).toHaveLength(1));
  });

  it("returns a prompt whose start was refused to waiting instead of completing it", async () => {
    fields = { a: [] };
    executeAnswer = () => ({ ok: false, error: "This script is already running" });
    queue = [entry("a", "p-1")];
    render(<RunnerPage />);
    await screen.findByText("This script is already running");
    expect(calls("requeue_launch_entry").map((call) => call.args)).toEqual([{ pendingPromptId: "p-1" }]);
    expect(calls("complete_launch_entry")).toHaveLength(0);
    expect(calls("execute_script")[0]?.args).toEqual({ scriptId: "a", inputs: {}, pendingPromptId: "p-1", source: "schedule_popup" });
  });

  it("names failing preset values and requeues their prompt; an unknown script keeps its prompt", async () => {
    fields = {
      a: [
        makeField({ name: "n", label: "Count", field_type: "number", default_value: "x" }),
        makeField({ name: "f", label: "Input file", field_type: "file", default_value: "/missing.csv" }),
        makeField({ name: "m", label: "Name" }),
      ],
    };
    queue = [entry("a", "p-1"), entry("zzzzzzzzzz", "p-2")];
    render(<RunnerPage />);
    await screen.findByText("Missing or invalid values: Name, Count, Input file");
    await screen.findByText("Script not found. Please import it first.");
    expect(screen.getByText("zzzzzzzz")).toBeTruthy();
    expect(calls("requeue_launch_entry").map((call) => call.args)).toEqual([{ pendingPromptId: "p-1" }]);
    expect(calls("execute_script")).toHaveLength(0);
  });

  it("ends only the newest running row of a script and drains again on runner-launch", async () => {
    fields = { a: [] };
    render(<RunnerPage />);
    await screen.findByText("Waiting...");
    queue = [entry("a"), entry("a")];
    act(() => hostEmit("runner-launch", null));
    await waitFor(() => expect(screen.getAllByTestId("runner-job")).toHaveLength(2));
    act(() => hostEmit("execution-done", { scriptId: "a", status: "success" }));
    expect(screen.getAllByTestId("runner-job").map((row) => row.dataset.status)).toEqual(["running", "success"]);
  });

  it("shows each row its own run's output, a line that came after a run's end with that run", async () => {
    fields = { a: [] };
    render(<RunnerPage />);
    await screen.findByText("Waiting...");
    const started = (executionId: string) => ({ scriptId: "a", scriptName: "Script a", executionId, source: "runner" });
    queue = [entry("a")];
    act(() => hostEmit("runner-launch", null));
    await waitFor(() => expect(screen.getAllByTestId("runner-job")).toHaveLength(1));
    act(() => hostEmit("execution-started", started("exec-1")));
    act(() => hostEmit("execution-stdout", { scriptId: "a", data: "first\n" }));
    act(() => hostEmit("execution-done", { scriptId: "a", status: "success" }));
    queue = [entry("a")];
    act(() => hostEmit("runner-launch", null));
    await waitFor(() => expect(screen.getAllByTestId("runner-job")).toHaveLength(2));
    act(() => hostEmit("execution-started", started("exec-2")));
    act(() => hostEmit("execution-stdout", { scriptId: "a", data: "second\n" }));
    act(() => hostEmit("execution-stdout", { scriptId: "a", executionId: "exec-1", data: "kept\n" }));
    act(() => hostEmit("execution-stderr", { scriptId: "a", data: "warn\n" }));

    // An open console scrolls to its end, which jsdom cannot.
    HTMLElement.prototype.scrollIntoView = () => undefined;
    onTestFinished(() => {
      Reflect.deleteProperty(HTMLElement.prototype, "scrollIntoView");
    });
    // One row's console is open at a time.
    const outputOf = async (at: number) => {
      const row = screen.getAllByTestId("runner-job")[at] as HTMLElement;
      fireEvent.click(await within(row).findByRole("button", { name: "Console" }));
      return row.querySelector("pre")?.textContent;
    };
    await waitFor(() => expect(within(screen.getAllByTestId("runner-job")[1] as HTMLElement).getByRole("button", { name: "Console" })).toBeTruthy());
    expect(await outputOf(0)).toBe("first\nkept\n");
    expect(await outputOf(1)).toBe("second\nwarn\n");
  });
});
