// The consult prompt: a run's output, code and inputs made into a request for
// an AI assistant, with credentials always hidden and, on request, personal
// data such as user folders and e-mail addresses too.
import type { InputField } from "../api/types";
import { catalogue, type TextKey } from "../i18n";

const SECRET_TYPES = new Set(["username", "password"]);
export const SECRET_MASK = "****";

/** The names of a script's credential fields. */
export function secretFieldNames(fields: InputField[]): string[] {
  return fields.filter((field) => SECRET_TYPES.has(field.field_type)).map((field) => field.name);
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * Every `"NAME": "value"` of a secret field gets "****" as its value. The
 * quoted value may hold escaped quotes, which must not end it early.
 */
export function maskSecretMembers(text: string, names: string[]): string {
  let masked = text;
  for (const name of names) {
    const member = new RegExp(`("${escapeRegExp(name)}"\\s*:\\s*)"(?:[^"\\\\]|\\\\.)*"`, "g");
    masked = masked.replace(member, `$1"${SECRET_MASK}"`);
  }
  return masked;
}

/**
 * The inputs as JSON with every secret member's value replaced by "****",
 * whatever it holds (a list of values too). Text that is not a JSON object is
 * masked member by member as the output is.
 */
export function maskSecretInputs(inputs: string, names: string[]): string {
  if (names.length === 0 || inputs.trim() === "") return inputs;
  let parsed: unknown;
  try {
    parsed = JSON.parse(inputs);
  } catch {
    return maskSecretMembers(inputs, names);
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return maskSecretMembers(inputs, names);
  const record = parsed as Record<string, unknown>;
  const present = names.filter((name) => Object.hasOwn(record, name));
  if (present.length === 0) return inputs;
  for (const name of present) record[name] = SECRET_MASK;
  return JSON.stringify(record, null, 2);
}

const SECRET_WORDS = "password|passwd|api_key|apikey|api_secret|token|secret|credential|auth";

/** Personal data hidden when copying masked, in this order. */
const PERSONAL_PATTERNS: Array<[RegExp, string]> = [
  [/([A-Z]:\\Users\\)[^\\]+/gi, "$1***"],
  [/\\\\[^\\]+\\[^\\]+/g, "\\\\***\\***"],
  // This system's own user folders.
  [/(\/home\/)[^/\s"'`:;,)\]}]+/g, "$1***"],
  [new RegExp(`((?:${SECRET_WORDS})\\s*=\\s*)[^\\s,;)\\]}"']+`, "gi"), "$1***"],
  [new RegExp(`((?:${SECRET_WORDS})\\s*=\\s*)(["']).*?\\2`, "gi"), "$1$2***$2"],
  [/[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g, "***@***.***"],
];

export function maskPersonalData(text: string): string {
  return PERSONAL_PATTERNS.reduce((masked, [pattern, replacement]) => masked.replace(pattern, replacement), text);
}

/** Whether a finished run's console shows a failure. */
export function showsError(text: string): boolean {
  return text.includes("Traceback") || text.includes("Error:") || text.includes("[構文エラー]");
}

export interface ConsultParts {
  error: boolean;
  output: string;
  code: string;
  inputs: string;
  scriptType: string;
  secretNames: string[];
  masked: boolean;
}

const RULE_KEYS = {
  browser: ["browserRules.heading", ["browserRules.wrapper", "browserRules.usage", "browserRules.noClose", "browserRules.wait"]],
  standard: [
    "codingRules.heading",
    [
      "ioRules.input",
      "ioRules.allStrings",
      "ioRules.mustUseBracket",
      "ioRules.output",
      "ioRules.error",
      "codingRules.noPip",
      "codingRules.playwrightWrapper",
    ],
  ],
} as const;

const promptText = (key: TextKey<"prompt">) => catalogue.t(key, { ns: "prompt" });

/** The rules the assistant must keep, from the prompt builder's texts. */
export function rulesBlock(scriptType: string): string {
  const [heading, lines] = RULE_KEYS[scriptType === "browser" ? "browser" : "standard"];
  // The catalogue's headings are top-level ("# ..."); here they sit one level down.
  const title = promptText(heading).replace(/^#+\s*/, "");
  return `\n## ${title}\n\n${lines.map((key) => `${promptText(key)}\n`).join("")}`;
}

const FENCE = "```";

export function consultPrompt(parts: ConsultParts): string {
  const mask = (text: string) => {
    const hidden = maskSecretMembers(text, parts.secretNames);
    return parts.masked ? maskPersonalData(hidden) : hidden;
  };
  const hiddenInputs = maskSecretInputs(parts.inputs, parts.secretNames);
  const inputs = parts.masked ? maskPersonalData(hiddenInputs) : hiddenInputs;
  const t = (key: TextKey) => catalogue.t(key);
  let text = `${t(parts.error ? "console.errorPrompt" : "console.unexpectedResultPrompt")}\n`;
  text += `${rulesBlock(parts.scriptType)}\n`;
  text += `## Console Output\n${FENCE}\n${mask(parts.output)}\n${FENCE}\n\n`;
  text += `## Script\n${FENCE}python\n${mask(parts.code)}\n${FENCE}\n`;
  if (inputs !== "") text += `\n## Runtime Input Values (inputs.json)\n${FENCE}json\n${inputs}\n${FENCE}\n`;
  text += `\n${t("console.outputFullScript")}`;
  return text;
}
