// Every function of ui/api names a command of the core with exactly the
// argument keys the core reads. The core's list is the one the build writes
// (commands.json in the build folder, made by dovex-command-list from the
// command table itself: the list dovex-headless answers for "headless:commands").

import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, expect, it } from "vitest";
import { installFakeHost, removeFakeHost } from "../platform/fakeHost";
import * as api from "./index";

const listFile = process.env.DOVEX_COMMAND_LIST ?? resolve(import.meta.dirname, "../../build/commands.json");

/** What one call sent: the command and its argument keys, sorted. */
type Sent = { cmd: string; keys: string[] } | string;

function coreCommands(): Record<string, string[]> {
  if (!existsSync(listFile)) {
    throw new Error(
      `${listFile} is missing: build the program first (cmake --build build, or make build), ` +
        "which writes the core's list of commands, or name the list in DOVEX_COMMAND_LIST",
    );
  }
  return JSON.parse(readFileSync(listFile, "utf8")) as Record<string, string[]>;
}

afterEach(removeFakeHost);

it("every function of ui/api names a command of the core with its argument keys", async () => {
  const commands = coreCommands();
  const post = installFakeHost();

  // Each function with a simple placeholder for each argument it declares;
  // what a call sends is its command and the keys of the arguments it fills.
  const sent: Record<string, Array<{ cmd: string; keys: string[] }>> = {};
  for (const [name, member] of Object.entries(api)) {
    if (typeof member !== "function") continue;
    post.mockClear();
    const placeholders = Array.from({ length: member.length }, (_, position) => `value ${position}`);
    await (member as (...args: unknown[]) => Promise<unknown>)(...placeholders);
    sent[name] = post.mock.calls.map(([message]) => {
      const args = message.args;
      return {
        cmd: message.cmd,
        keys: Object.keys(args)
          .filter((key) => args[key] !== undefined)
          .sort(),
      };
    });
  }

  expect(Object.keys(sent)).toContain("listScripts");
  const notOneCall = Object.entries(sent).filter(([, calls]) => calls.length !== 1);
  expect(notOneCall).toEqual([]);

  const asTheCoreReadsThem: Record<string, Sent[]> = {};
  for (const [name, calls] of Object.entries(sent)) {
    asTheCoreReadsThem[name] = calls.map(({ cmd }) => {
      const keys = commands[cmd];
      return keys ? { cmd, keys: [...keys].sort() } : `${cmd}: no such command`;
    });
  }
  expect(sent).toEqual(asTheCoreReadsThem);
});
