// Every function of ui/api names a command of the core with exactly the
// argument keys the core reads. The functions run in a page, as the shipped
// pages run them, through a bridge that records what they send; the core's own
// list comes from dovex-headless.

import path from "node:path";
import { build, type Rolldown } from "vite";
import { expect, test } from "./fixtures";
import { repoRoot } from "./headless-core";

/** What one call sent: the command and its argument keys, sorted. */
type Sent = { cmd: string; keys: string[] } | string;

const uiRoot = path.join(repoRoot, "ui");

// ui/api and the bridge below it as one script for a page, as window.dovexApi.
async function bundleApi(): Promise<string> {
  const result = await build({
    configFile: false,
    root: uiRoot,
    publicDir: false,
    logLevel: "silent",
    // A library build leaves this to its user; the page has no process.
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      write: false,
      minify: false,
      lib: { entry: path.join(uiRoot, "api/index.ts"), formats: ["iife"], name: "dovexApi" },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rolldown.RolldownOutput[];
  const chunk = outputs.flatMap((output) => output.output).find((file) => file.type === "chunk");
  if (!chunk || chunk.type !== "chunk") throw new Error("the api bundle has no script");
  return chunk.code;
}

test("every function of ui/api names a command of the core with its argument keys", async ({ core, page }) => {
  const commands = await core.call<Record<string, string[]>>("headless:commands");

  await page.addInitScript(() => {
    const w = window as unknown as Record<string, unknown>;
    const recorded: unknown[] = [];
    w.__recorded = recorded;
    w.webkit = {
      messageHandlers: {
        dovex: {
          postMessage: (message: unknown) => {
            recorded.push(message);
            return Promise.resolve({ ok: true, value: null });
          },
        },
      },
    };
  });
  await page.goto("about:blank");
  await page.addScriptTag({ content: await bundleApi() });

  // Each function with a simple placeholder for each argument it declares;
  // what a call sends is its command and the keys of the arguments it fills.
  const sent = await page.evaluate(async () => {
    const w = window as unknown as {
      dovexApi: Record<string, unknown>;
      __recorded: Array<{ cmd: string; args: Record<string, unknown> }>;
    };
    const calls: Record<string, Array<{ cmd: string; keys: string[] }>> = {};
    for (const [name, member] of Object.entries(w.dovexApi)) {
      if (typeof member !== "function") continue;
      w.__recorded.length = 0;
      const placeholders = Array.from({ length: member.length }, (_, position) => `value ${position}`);
      await (member as (...args: unknown[]) => Promise<unknown>)(...placeholders);
      calls[name] = w.__recorded.map(({ cmd, args }) => ({
        cmd,
        keys: Object.keys(args)
          .filter((key) => args[key] !== undefined)
          .sort(),
      }));
    }
    return calls;
  });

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
