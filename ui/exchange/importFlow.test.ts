import { afterEach, describe, expect, it } from "vitest";
import type { HostMessage } from "../platform/bridge";
import { installFakeHost, removeFakeHost } from "../platform/fakeHost";
import {
  bundleConfirmed,
  choiceMade,
  fileChosen,
  overrideCategory,
  passwordSubmitted,
  type ImportState,
} from "./importFlow";

afterEach(removeFakeHost);

const script = { id: "s9", name: "Imported" };
const WRONG = "Decryption failed: wrong password or corrupted data";

// The core as the flow sees it: check_import answers `preview`, but asks for a
// password while none (or a wrong one) is given when the file is encrypted.
function core(preview: unknown, options: { encryptedWith?: string; fail?: Record<string, string> } = {}) {
  return installFakeHost((message: HostMessage) => {
    const args = message.args as { password?: string };
    const failure = options.fail?.[message.cmd];
    if (failure) return { ok: false, error: failure };
    const readsFile = message.cmd !== "list_script_summaries";
    if (readsFile && options.encryptedWith !== undefined && args.password !== options.encryptedWith) {
      if (args.password === undefined) return message.cmd === "check_import" ? { ok: true, value: { kind: null, encrypted: true } } : { ok: false, error: "encrypted" };
      return { ok: false, error: WRONG };
    }
    switch (message.cmd) {
      case "check_import":
        return { ok: true, value: preview };
      case "import_script":
        return { ok: true, value: script };
      case "import_bundle":
        return { ok: true, value: 2 };
      case "list_script_summaries":
        return { ok: true, value: [script] };
    }
    return { ok: false, error: `unexpected ${message.cmd}` };
  });
}

const sent = (post: ReturnType<typeof installFakeHost>) =>
  post.mock.calls.map(([message]) => ({ cmd: message.cmd, args: message.args }));

const single = (exists: boolean, existingName: string | null) => ({
  kind: "single",
  encrypted: false,
  exists,
  existingName,
  importName: "From file",
});
const entries = [{ originId: "o1", name: "One", exists: false, existingName: null }];
const bundle = { kind: "bundle", encrypted: false, category: "Tools", entries };

describe("a chosen file", () => {
  it.each([
    [
      "a new script is imported at once",
      single(false, null),
      { step: "idle" },
      "added",
      [{ cmd: "check_import", args: { path: "/f.dovex" } }, { cmd: "import_script", args: { path: "/f.dovex", mode: "new" } }],
    ],
    [
      "an origin whose script has no name is imported as new",
      single(true, ""),
      { step: "idle" },
      "added",
      [{ cmd: "check_import", args: { path: "/f.dovex" } }, { cmd: "import_script", args: { path: "/f.dovex", mode: "new" } }],
    ],
    [
      "a known origin asks update or new",
      single(true, "Mine"),
      { step: "choice", path: "/f.dovex", existingName: "Mine", importName: "From file", password: undefined },
      undefined,
      [{ cmd: "check_import", args: { path: "/f.dovex" } }],
    ],
    [
      "a bundle opens its dialog",
      bundle,
      { step: "bundle", path: "/f.dovex", password: undefined, category: "Tools", entries },
      undefined,
      [{ cmd: "check_import", args: { path: "/f.dovex" } }],
    ],
    [
      "an encrypted file asks for its password",
      { kind: null, encrypted: true },
      { step: "password", path: "/f.dovex", wrongPassword: false, decrypting: false },
      undefined,
      [{ cmd: "check_import", args: { path: "/f.dovex" } }],
    ],
  ])("%s", async (_case, preview, state, effect, calls) => {
    const post = core(preview);
    const result = await fileChosen("/f.dovex");
    expect(result.state).toEqual(state);
    expect(result.effect?.kind).toBe(effect);
    // No "password" key at all without a password.
    expect(sent(post)).toStrictEqual(calls);
  });

  it("a cancelled dialog calls nothing", async () => {
    const post = core(single(false, null));
    expect(await fileChosen(null)).toEqual({ state: { step: "idle" } });
    expect(post).not.toHaveBeenCalled();
  });

  it("a malformed file fails with the core's text unchanged", async () => {
    core(null, { fail: { check_import: "Invalid file format" } });
    expect((await fileChosen("/bad.dovex")).state).toEqual({ step: "failed", message: "Invalid file format" });
  });
});

describe("the password prompt", () => {
  it("keeps asking after a wrong password, then goes on with the right one", async () => {
    const post = core(bundle, { encryptedWith: "right" });
    expect((await passwordSubmitted("/f.dovex", "wrong")).state).toEqual({
      step: "password",
      path: "/f.dovex",
      wrongPassword: true,
      decrypting: false,
    });
    const next = await passwordSubmitted("/f.dovex", "right");
    expect(next.state).toEqual({ step: "bundle", path: "/f.dovex", password: "right", category: "Tools", entries });
    // The bundle is imported with the same password, never asked again.
    const done = await bundleConfirmed(next.state as Extract<ImportState, { step: "bundle" }>, ["o1"], "Tools");
    expect(done.effect).toEqual({ kind: "reloaded", scripts: [script], category: "Tools" });
    expect(sent(post).slice(-2)).toEqual([
      { cmd: "import_bundle", args: { path: "/f.dovex", selectedOriginIds: ["o1"], overrideCategory: "Tools", password: "right" } },
      { cmd: "list_script_summaries", args: {} },
    ]);
  });

  it("a new single script is imported with the password at once", async () => {
    const post = core(single(false, null), { encryptedWith: "pw" });
    const result = await passwordSubmitted("/f.dovex", "pw");
    expect(result).toEqual({ state: { step: "idle" }, effect: { kind: "added", script } });
    expect(sent(post).at(-1)).toEqual({ cmd: "import_script", args: { path: "/f.dovex", mode: "new", password: "pw" } });
  });

  it("ends with the failure dialog on any other error", async () => {
    core(null, { fail: { check_import: "File not found" } });
    expect((await passwordSubmitted("/f.dovex", "pw")).state).toEqual({ step: "failed", message: "File not found" });
  });
});

describe("the choice and the bundle", () => {
  const choice = { step: "choice", path: "/f.dovex", existingName: "Mine", importName: "x", password: "pw" } as const;

  it.each([
    ["update replaces the record", "update", "replaced"],
    ["create new appends one", "new", "added"],
  ] as const)("%s", async (_case, mode, kind) => {
    const post = core(null);
    expect(await choiceMade(choice, mode)).toEqual({ state: { step: "idle" }, effect: { kind, script } });
    expect(sent(post)).toEqual([{ cmd: "import_script", args: { path: "/f.dovex", mode, password: "pw" } }]);
  });

  it("a failed import opens the failure dialog", async () => {
    core(null, { fail: { import_script: "Script not found" } });
    expect((await choiceMade(choice, "update")).state).toEqual({ step: "failed", message: "Script not found" });
  });

  it.each([
    ["Tools", "Tools"],
    ["  Tools  ", "Tools"],
    ["   ", null],
    ["", null],
  ])("the category %j is sent as %j", async (typed, expected) => {
    const post = core(null);
    const state = { step: "bundle", path: "/b.dovex", category: "Tools", entries } as const;
    const result = await bundleConfirmed(state, ["o1"], overrideCategory(typed));
    expect(result.effect).toEqual({ kind: "reloaded", scripts: [script], category: expected });
    expect(sent(post)[0]).toStrictEqual({
      cmd: "import_bundle",
      args: { path: "/b.dovex", selectedOriginIds: ["o1"], overrideCategory: expected },
    });
  });
});
