import { invoke } from "../platform";

// The language server's answers keep their own shapes; the editor that uses
// them gives them types.

export const startLsp = () => invoke<unknown>("start_lsp");

export const getCompletions = (code: string, line: number, column: number) =>
  invoke<unknown>("get_completions", { code, line, column });

export const getHover = (code: string, line: number, column: number) =>
  invoke<unknown>("get_hover", { code, line, column });

export const getDefinition = (code: string, line: number, column: number) =>
  invoke<unknown>("get_definition", { code, line, column });

export const getSignature = (code: string, line: number, column: number) =>
  invoke<unknown>("get_signature", { code, line, column });

export const checkSyntax = (code: string) => invoke<unknown>("check_syntax", { code });

/** Records browser actions on `url` into the script's code. */
export const startCodegen = (url: string, scriptId: string) =>
  invoke<unknown>("start_codegen", { url, scriptId });

export const cancelCodegen = () => invoke<void>("cancel_codegen");

/** The desktop's clipboard as text, however it offers it; empty when it holds none. */
export const readClipboardText = () => invoke<string>("read_clipboard_text");
