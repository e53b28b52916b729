import { describe, expect, it } from "vitest";
import { countDependents } from "./scriptDependents";

const schedules = [
  { id: "s1", script_id: "a" },
  { id: "s2", script_id: "a" },
  { id: "s3", script_id: "b" },
  { id: "s4", script_id: null },
];
const prompts = [
  { id: "p1", script_id: "a", schedule_id: "s1" },
  { id: "p2", script_id: "a", schedule_id: "s1" },
  { id: "p3", script_id: "b", schedule_id: "s3" },
  // A batch's schedule whose prompt runs script "a".
  { id: "p4", script_id: "a", schedule_id: "s4" },
];

describe("what goes with a deleted script", () => {
  it.each([
    ["two schedules and every prompt that would run it", "a", { schedules: 2, prompts: 3 }],
    ["one of each", "b", { schedules: 1, prompts: 1 }],
    ["nothing", "c", { schedules: 0, prompts: 0 }],
  ])("%s", (_what, scriptId, expected) => {
    expect(countDependents(scriptId, schedules, prompts)).toEqual(expected);
  });
});
