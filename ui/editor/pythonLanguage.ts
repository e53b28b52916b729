// Python features of the code editor: completion, hover, go-to-definition and
// signature help from the language server, and the names of the script's own
// input fields after `inputs[` and a quote. The providers are plain objects
// over a small slice of Monaco's model so that they can be tested without an
// editor.
import type { InputField } from "../api/types";

/** The language server's answers, as the core passes them on. */
export interface CompletionItem {
  label: string;
  kind: string;
  detail: string;
}

export interface HoverReply {
  name?: string;
  signature?: string;
  docstring?: string;
}

export interface DefinitionReply {
  line: number | null;
  column: number | null;
  module_path: string | null;
}

export interface SignatureReply {
  name: string;
  index: number | null;
  params: Array<{ name: string; description: string }>;
}

/** The commands the providers call, each with the code, a 1-based line and a 0-based column. */
export interface LanguageServer {
  completions(code: string, line: number, column: number): Promise<unknown>;
  hover(code: string, line: number, column: number): Promise<unknown>;
  definition(code: string, line: number, column: number): Promise<unknown>;
  signature(code: string, line: number, column: number): Promise<unknown>;
}

/** The editor's completion kinds the providers use, by name. */
export interface CompletionKinds {
  Module: number;
  Class: number;
  Variable: number;
  Function: number;
  File: number;
  Keyword: number;
  Property: number;
  Field: number;
  Text: number;
}

/** What the providers read of the editor's document. */
export interface TextModel {
  getValue(): string;
  getLineContent(line: number): string;
  getWordUntilPosition(position: Position): { startColumn: number; endColumn: number };
  readonly uri: unknown;
}

/** An editor position: 1-based line, 1-based column in UTF-16 units. */
export interface Position {
  lineNumber: number;
  column: number;
}

export interface Range {
  startLineNumber: number;
  startColumn: number;
  endLineNumber: number;
  endColumn: number;
}

export interface Suggestion {
  label: string;
  insertText: string;
  kind: number;
  detail: string;
  range: Range;
}

const KIND_NAMES: Record<string, keyof CompletionKinds> = {
  module: "Module",
  class: "Class",
  instance: "Variable",
  function: "Function",
  param: "Variable",
  path: "File",
  keyword: "Keyword",
  property: "Property",
  statement: "Keyword",
};

export function completionKind(kind: string, kinds: CompletionKinds): number {
  const name = Object.hasOwn(KIND_NAMES, kind) ? KIND_NAMES[kind] : undefined;
  return kinds[name ?? "Text"];
}

const FIELD_ACCESS = /inputs\[["']([^"']*)$/;

/** The part of a field name typed after `inputs[` and a quote, or null when the cursor is not there. */
export function fieldNamePrefix(lineBeforeCursor: string): string | null {
  return FIELD_ACCESS.exec(lineBeforeCursor)?.[1] ?? null;
}

// The editor counts columns in UTF-16 units; the language server counts
// characters (code points). They differ after any character outside the
// basic plane, such as an emoji.

/** The number of code points in the first `units` UTF-16 units of `line`. */
export function codePointColumn(line: string, units: number): number {
  return Array.from(line.slice(0, units)).length;
}

/** The number of UTF-16 units taken by the first `codePoints` code points of `line`. */
export function utf16Column(line: string, codePoints: number): number {
  let units = 0;
  let counted = 0;
  for (const character of line) {
    if (counted >= codePoints) return units;
    units += character.length;
    counted += 1;
  }
  // Past the end of the line: the rest counts one unit per code point.
  return units + (codePoints - counted);
}

/** The server's view of the cursor: the 1-based line and the code points before the cursor. */
export function serverPosition(model: TextModel, position: Position): { line: number; column: number } {
  const text = model.getLineContent(position.lineNumber);
  return { line: position.lineNumber, column: codePointColumn(text, position.column - 1) };
}

export type FieldForCompletion = Pick<InputField, "name" | "field_type" | "timing">;

export function fieldSuggestions(
  fields: readonly FieldForCompletion[],
  prefix: string,
  position: Position,
  kinds: CompletionKinds,
  runtimeText: string,
): Suggestion[] {
  const range = {
    startLineNumber: position.lineNumber,
    startColumn: position.column - prefix.length,
    endLineNumber: position.lineNumber,
    endColumn: position.column,
  };
  return fields
    .filter((field) => field.name.startsWith(prefix))
    .map((field) => ({
      label: field.name,
      insertText: field.name,
      kind: kinds.Field,
      detail: field.timing === "runtime" ? `${field.field_type} (${runtimeText})` : field.field_type,
      range,
    }));
}

export function hoverMarkdown(reply: unknown): string | null {
  if (!reply || typeof reply !== "object") return null;
  const { name, signature, docstring } = reply as HoverReply;
  if (!name && !docstring) return null;
  const parts: string[] = [];
  if (signature) parts.push("```python\n" + signature + "\n```");
  if (docstring) parts.push(docstring);
  return parts.join("\n\n");
}

export function signatureLabel(reply: SignatureReply): string {
  return `${reply.name}(${reply.params.map(parameterLabel).join(", ")})`;
}

const parameterLabel = (param: { name: string; description: string }) => param.description || param.name;

export interface SignatureHelp {
  signatures: Array<{ label: string; parameters: Array<{ label: string; documentation: string }> }>;
  activeSignature: number;
  activeParameter: number;
}

export function signatureHelp(reply: unknown): SignatureHelp | null {
  if (!reply || typeof reply !== "object") return null;
  const signature = reply as SignatureReply;
  if (!signature.name || !Array.isArray(signature.params) || signature.params.length === 0) return null;
  return {
    signatures: [
      {
        label: signatureLabel(signature),
        parameters: signature.params.map((param) => ({ label: parameterLabel(param), documentation: "" })),
      },
    ],
    activeSignature: 0,
    activeParameter: signature.index ?? 0,
  };
}

export interface ProviderContext {
  server: LanguageServer;
  kinds: CompletionKinds;
  /** The script's fields as they are now. */
  fields(): readonly FieldForCompletion[];
  /** The word for a runtime field's detail, in the page's language. */
  runtimeText(): string;
}

export interface PythonProviders {
  completion: { triggerCharacters: string[]; provideCompletionItems(model: TextModel, position: Position): Promise<{ suggestions: Suggestion[] }> };
  hover: { provideHover(model: TextModel, position: Position): Promise<{ contents: Array<{ value: string }> } | null> };
  definition: { provideDefinition(model: TextModel, position: Position): Promise<{ uri: unknown; range: Range } | null> };
  signature: {
    signatureHelpTriggerCharacters: string[];
    provideSignatureHelp(model: TextModel, position: Position): Promise<{ value: SignatureHelp; dispose(): void } | null>;
  };
}

/** The four providers. At most one completion request is with the server at a time. */
export function createPythonProviders(context: ProviderContext): PythonProviders {
  let busy = false;
  const ask = async <T>(call: (code: string, line: number, column: number) => Promise<unknown>, model: TextModel, position: Position) => {
    const { line, column } = serverPosition(model, position);
    return (await call(model.getValue(), line, column)) as T;
  };

  return {
    completion: {
      triggerCharacters: [".", '"', "'", "["],
      async provideCompletionItems(model, position) {
        const before = model.getLineContent(position.lineNumber).slice(0, position.column - 1);
        const prefix = fieldNamePrefix(before);
        if (prefix !== null) {
          return {
            suggestions: fieldSuggestions(context.fields(), prefix, position, context.kinds, context.runtimeText()),
          };
        }
        if (busy) return { suggestions: [] };
        busy = true;
        try {
          const items = await ask<unknown>(context.server.completions, model, position);
          if (!Array.isArray(items)) return { suggestions: [] };
          const word = model.getWordUntilPosition(position);
          const range = {
            startLineNumber: position.lineNumber,
            startColumn: word.startColumn,
            endLineNumber: position.lineNumber,
            endColumn: position.column,
          };
          return {
            suggestions: (items as CompletionItem[]).map((item) => ({
              label: item.label,
              insertText: item.label,
              kind: completionKind(item.kind, context.kinds),
              detail: item.detail,
              range,
            })),
          };
        } catch {
          return { suggestions: [] };
        } finally {
          busy = false;
        }
      },
    },
    hover: {
      async provideHover(model, position) {
        try {
          const value = hoverMarkdown(await ask<unknown>(context.server.hover, model, position));
          return value === null ? null : { contents: [{ value }] };
        } catch {
          return null;
        }
      },
    },
    definition: {
      async provideDefinition(model, position) {
        try {
          const reply = await ask<DefinitionReply | null>(context.server.definition, model, position);
          if (!reply || !reply.line || reply.module_path != null) return null;
          // The server's column counts code points of the definition's line.
          const column = utf16Column(model.getLineContent(reply.line), reply.column ?? 0) + 1;
          return {
            uri: model.uri,
            range: { startLineNumber: reply.line, startColumn: column, endLineNumber: reply.line, endColumn: column },
          };
        } catch {
          return null;
        }
      },
    },
    signature: {
      signatureHelpTriggerCharacters: ["(", ","],
      async provideSignatureHelp(model, position) {
        try {
          const value = signatureHelp(await ask<unknown>(context.server.signature, model, position));
          return value === null ? null : { value, dispose: () => undefined };
        } catch {
          return null;
        }
      },
    },
  };
}
