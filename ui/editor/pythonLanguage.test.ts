import { describe, expect, it, vi } from "vitest";
import {
  codePointColumn,
  completionKind,
  createPythonProviders,
  utf16Column,
  type CompletionKinds,
  type LanguageServer,
  type TextModel,
} from "./pythonLanguage";

const kinds: CompletionKinds = {
  Module: 1,
  Class: 2,
  Variable: 3,
  Function: 4,
  File: 5,
  Keyword: 6,
  Property: 7,
  Field: 8,
  Text: 9,
};

/** A document as the providers see it, with a word rule close enough to the editor's. */
function model(text: string): TextModel {
  const lines = text.split("\n");
  return {
    uri: "inmemory://script",
    getValue: () => text,
    getLineContent: (line) => lines[line - 1] ?? "",
    getWordUntilPosition: ({ lineNumber, column }) => {
      const before = (lines[lineNumber - 1] ?? "").slice(0, column - 1);
      const word = /\w*$/.exec(before)?.[0] ?? "";
      return { startColumn: column - word.length, endColumn: column };
    },
  };
}

/** The position after the first `marker` ("|") in the text, and the text without it. */
function at(textWithCursor: string) {
  const offset = textWithCursor.indexOf("|");
  const text = textWithCursor.slice(0, offset) + textWithCursor.slice(offset + 1);
  const before = text.slice(0, offset).split("\n");
  return {
    doc: model(text),
    position: { lineNumber: before.length, column: (before.at(-1) ?? "").length + 1 },
  };
}

function fakeServer(overrides: Partial<LanguageServer> = {}) {
  return {
    completions: vi.fn<LanguageServer["completions"]>().mockResolvedValue([]),
    hover: vi.fn<LanguageServer["hover"]>().mockResolvedValue(null),
    definition: vi.fn<LanguageServer["definition"]>().mockResolvedValue(null),
    signature: vi.fn<LanguageServer["signature"]>().mockResolvedValue(null),
    ...overrides,
  };
}

const fields = [
  { name: "data_dir", field_type: "directory", timing: "preset" },
  { name: "date", field_type: "text", timing: "runtime" },
  { name: "Count", field_type: "number", timing: "preset" },
];

function providers(server = fakeServer()) {
  return {
    server,
    ...createPythonProviders({ server, kinds, fields: () => fields, runtimeText: () => "Runtime" }),
  };
}

describe("field-name completion after inputs[ and a quote", () => {
  it.each([
    ['x = inputs["|', ["data_dir", "date", "Count"], 0],
    ["x = inputs['da|", ["data_dir", "date"], 2],
    ['x = inputs["c|', [], 1],
    ['x = inputs[ "|', null, 0],
    ['x = inputs["a"] + inputs["C|', ["Count"], 1],
    ['x = inputs["done"]|', null, 0],
  ])("%s", async (line, names, prefixLength) => {
    const { server, completion } = providers();
    const { doc, position } = at(line);
    const { suggestions } = await completion.provideCompletionItems(doc, position);
    if (names === null) {
      expect(server.completions).toHaveBeenCalledTimes(1);
      return;
    }
    expect(server.completions).not.toHaveBeenCalled();
    expect(suggestions.map((s) => s.label)).toEqual(names);
    for (const suggestion of suggestions) {
      expect(suggestion.insertText).toBe(suggestion.label);
      expect(suggestion.kind).toBe(kinds.Field);
      expect(suggestion.range).toEqual({
        startLineNumber: 1,
        startColumn: position.column - prefixLength,
        endLineNumber: 1,
        endColumn: position.column,
      });
    }
  });

  it("tells the type, and the timing of a runtime field", async () => {
    const { completion } = providers();
    const { doc, position } = at('inputs["|');
    const { suggestions } = await completion.provideCompletionItems(doc, position);
    expect(suggestions.map((s) => s.detail)).toEqual(["directory", "text (Runtime)", "number"]);
  });
});

describe("completion from the language server", () => {
  it("maps kinds and replaces the word typed so far", async () => {
    const server = fakeServer({
      completions: vi.fn().mockResolvedValue([
        { label: "dumps", kind: "function", detail: "def dumps" },
        { label: "decoder", kind: "module", detail: "module decoder" },
        { label: "odd", kind: "something new", detail: "" },
      ]),
    });
    const { completion } = providers(server);
    const { doc, position } = at("import json\njson.d|");
    const { suggestions } = await completion.provideCompletionItems(doc, position);
    expect(server.completions).toHaveBeenCalledWith("import json\njson.d", 2, 6);
    expect(suggestions.map((s) => [s.label, s.kind, s.detail])).toEqual([
      ["dumps", kinds.Function, "def dumps"],
      ["decoder", kinds.Module, "module decoder"],
      ["odd", kinds.Text, ""],
    ]);
    expect(suggestions[0]?.range).toEqual({ startLineNumber: 2, startColumn: 6, endLineNumber: 2, endColumn: 7 });
  });

  it.each([
    ["module", kinds.Module],
    ["class", kinds.Class],
    ["instance", kinds.Variable],
    ["function", kinds.Function],
    ["param", kinds.Variable],
    ["path", kinds.File],
    ["keyword", kinds.Keyword],
    ["property", kinds.Property],
    ["statement", kinds.Keyword],
    ["toString", kinds.Text],
  ])("kind %s", (kind, expected) => {
    expect(completionKind(kind, kinds)).toBe(expected);
  });

  it("answers empty without a second request while one is in flight, and asks again after it", async () => {
    let finish: (items: unknown) => void = () => undefined;
    const server = fakeServer({
      completions: vi.fn().mockImplementationOnce(() => new Promise((resolve) => (finish = resolve))),
    });
    const { completion } = providers(server);
    const { doc, position } = at("import os\nos.|");
    const first = completion.provideCompletionItems(doc, position);
    await expect(completion.provideCompletionItems(doc, position)).resolves.toEqual({ suggestions: [] });
    expect(server.completions).toHaveBeenCalledTimes(1);
    finish([{ label: "path", kind: "module", detail: "" }]);
    expect((await first).suggestions).toHaveLength(1);
    await completion.provideCompletionItems(doc, position);
    expect(server.completions).toHaveBeenCalledTimes(2);
  });

  it("answers empty when the server fails, and is free for the next request", async () => {
    const server = fakeServer({ completions: vi.fn().mockRejectedValueOnce("Jedi server not started") });
    const { completion } = providers(server);
    const { doc, position } = at("x.|");
    await expect(completion.provideCompletionItems(doc, position)).resolves.toEqual({ suggestions: [] });
    await completion.provideCompletionItems(doc, position);
    expect(server.completions).toHaveBeenCalledTimes(2);
  });
});

describe("columns between the editor and the language server", () => {
  // "😀" is one code point and two UTF-16 units; "é" one of each.
  it.each([
    ["abc", 3, 3],
    ["😀ab", 4, 3],
    ["é😀😀x", 6, 4],
    ["", 0, 0],
  ])("%s: %i units are %i code points, and back", (line, units, points) => {
    expect(codePointColumn(line, units)).toBe(points);
    expect(utf16Column(line, points)).toBe(units);
  });

  it("asks for completions at the cursor on a line with an emoji before it", async () => {
    const server = fakeServer();
    const { completion } = providers(server);
    const { doc, position } = at('import json\nprint("😀", json.|)');
    await completion.provideCompletionItems(doc, position);
    // print("😀", json. is 16 code points before the cursor, 17 UTF-16 units.
    expect(server.completions).toHaveBeenCalledWith('import json\nprint("😀", json.)', 2, 16);
  });

  it("puts a definition after an emoji at its column in the editor's units", async () => {
    const server = fakeServer({ definition: vi.fn().mockResolvedValue({ line: 1, column: 4, module_path: null }) });
    const { definition } = providers(server);
    const { doc, position } = at("x😀y z = 1\nprint(😀, z|)");
    const location = await definition.provideDefinition(doc, position);
    // Four code points (x, 😀, y, blank) are five units: the name starts at column 6.
    expect(location?.range).toEqual({ startLineNumber: 1, startColumn: 6, endLineNumber: 1, endColumn: 6 });
    expect(server.definition).toHaveBeenCalledWith("x😀y z = 1\nprint(😀, z)", 2, 10);
  });
});

describe("hover, definition and signature help", () => {
  it.each([
    [{ name: "loads", signature: "loads(s)", docstring: "Parse." }, "```python\nloads(s)\n```\n\nParse."],
    [{ name: "x", signature: "", docstring: "" }, ""],
    [{ name: "", signature: "f()", docstring: "Doc only." }, "```python\nf()\n```\n\nDoc only."],
    [{ name: "", signature: "f()", docstring: "" }, null],
    [null, null],
  ])("hover of %j", async (reply, shown) => {
    const { hover } = providers(fakeServer({ hover: vi.fn().mockResolvedValue(reply) }));
    const { doc, position } = at("loads|");
    const result = await hover.provideHover(doc, position);
    expect(result === null ? null : result.contents[0]?.value).toBe(shown);
  });

  it.each([
    [{ line: 3, column: 4, module_path: null }, { line: 3, column: 5 }],
    [{ line: 2, column: null, module_path: null }, { line: 2, column: 1 }],
    [{ line: 10, column: 4, module_path: "/usr/lib/python3/json/__init__.py" }, null],
    [{ line: null, column: null, module_path: null }, null],
    [{ line: 0, column: 0, module_path: null }, null],
  ])("definition %j", async (reply, expected) => {
    const { definition } = providers(fakeServer({ definition: vi.fn().mockResolvedValue(reply) }));
    const { doc, position } = at("a\nb\nc\n|");
    const location = await definition.provideDefinition(doc, position);
    if (expected === null) {
      expect(location).toBeNull();
      return;
    }
    expect(location?.uri).toBe(doc.uri);
    expect(location?.range).toEqual({
      startLineNumber: expected.line,
      startColumn: expected.column,
      endLineNumber: expected.line,
      endColumn: expected.column,
    });
  });

  it("builds the signature from descriptions, falling back to names", async () => {
    const reply = {
      name: "greet",
      index: 1,
      params: [
        { name: "who", description: "param who: str" },
        { name: "loud", description: "" },
      ],
    };
    const { signature } = providers(fakeServer({ signature: vi.fn().mockResolvedValue(reply) }));
    const { doc, position } = at("greet('a', |");
    const help = await signature.provideSignatureHelp(doc, position);
    expect(help?.value).toEqual({
      signatures: [
        {
          label: "greet(param who: str, loud)",
          parameters: [
            { label: "param who: str", documentation: "" },
            { label: "loud", documentation: "" },
          ],
        },
      ],
      activeSignature: 0,
      activeParameter: 1,
    });
  });

  it.each([
    [{ name: "", index: null, params: [] }],
    [{ name: "f", index: null, params: [] }],
  ])("no signature for %j", async (reply) => {
    const { signature } = providers(fakeServer({ signature: vi.fn().mockResolvedValue(reply) }));
    const { doc, position } = at("f(|");
    expect(await signature.provideSignatureHelp(doc, position)).toBeNull();
  });

  it("swallows every failure", async () => {
    const failing = vi.fn().mockRejectedValue("dead");
    const { hover, definition, signature } = providers(
      fakeServer({ hover: failing, definition: failing, signature: failing }),
    );
    const { doc, position } = at("f(|");
    expect(await hover.provideHover(doc, position)).toBeNull();
    expect(await definition.provideDefinition(doc, position)).toBeNull();
    expect(await signature.provideSignatureHelp(doc, position)).toBeNull();
  });
});
