// The prompt the script page copies for an AI assistant: how scripts of this
// program take their inputs and print their output, the script's own fields
// and code, and what this build's interpreter offers.
import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import type { InputField } from "../api/types";
import type { TextKey, Translate as TranslateIn } from "../i18n";
import type enPrompt from "../i18n/en/prompt";
import {
  availableLocales,
  pythonLine,
  promptLibraryNames,
  shippedEnvironment,
  type ShippedEnvironment,
} from "./shippedEnvironment";

type Translate = TranslateIn<"prompt">;

export type PromptField = Pick<InputField, "name" | "label" | "field_type" | "multiple" | "allow_empty" | "options" | "extensions">;

const CREDENTIAL_TYPES = new Set(["username", "password"]);
const FENCE = "```";

function fieldNote(field: PromptField, t: Translate): string {
  const parts: string[] = [];
  if (CREDENTIAL_TYPES.has(field.field_type)) parts.push(t("variables.sensitiveNote"));
  else if (field.field_type === "checkbox") parts.push(t("variables.checkboxNote"));
  else if (field.field_type === "select" && field.options && field.options.length > 0)
    parts.push(t("variables.selectNote", { options: field.options.join(" / ") }));
  else if (field.field_type === "file" && field.extensions)
    parts.push(t("variables.extensionsNote", { extensions: field.extensions }));
  if (field.allow_empty && field.field_type !== "checkbox") parts.push(t("variables.optionalNote"));
  return parts.filter((part) => part !== "").join(" / ");
}

const fieldRow = (field: PromptField, t: Translate) =>
  `| \`${field.name}\` | ${field.field_type} | ${fieldNote(field, t)} |`;

function jsonValue(field: PromptField, last: boolean, t: Translate): string {
  const comma = last ? "" : ",";
  if (field.multiple) return `["value1", "value2"]${comma}`;
  if (field.field_type === "checkbox") return `"true"${comma}`;
  if (field.allow_empty) return `null${comma}  // ${t("variables.optionalJsonComment")}`;
  if (CREDENTIAL_TYPES.has(field.field_type)) return `"****"${comma}`;
  return `"value"${comma}`;
}

function fieldSections(fields: PromptField[], t: Translate): string[] {
  const single = fields.filter((field) => !field.multiple);
  const multi = fields.filter((field) => field.multiple);
  const lines: string[] = [];
  if (single.length > 0) {
    lines.push(t("variables.singleHeading"), "", t("variables.tableHeader"), t("variables.tableSeparator"));
    lines.push(...single.map((field) => fieldRow(field, t)), "", t("variables.singleAccess"), "");
    const checkbox = single.find((field) => field.field_type === "checkbox");
    if (checkbox) {
      lines.push(t("variables.checkboxHeading"), "", t("variables.checkboxIntro"), "");
      lines.push(`${FENCE}python`, `if inputs["${checkbox.name}"] == "true":`, "    # ON", "else:", "    # OFF", FENCE, "");
    }
  }
  if (multi.length > 0) {
    lines.push(t("variables.multiHeading"), "", t("variables.tableHeader"), t("variables.tableSeparator"));
    lines.push(...multi.map((field) => fieldRow(field, t)), "", t("variables.multiAccess"), t("variables.multiNote"), "");
    lines.push(`${FENCE}python`);
    for (const field of multi) lines.push(`for item in inputs["${field.name}"]:`, `    pass  # item: str - ${field.label}`);
    lines.push(FENCE, "");
  }
  if (fields.some((field) => field.allow_empty)) {
    lines.push(t("variables.optionalHeading"), "", t("variables.optionalIntro"), "");
    const optional = single.find((field) => field.allow_empty && field.field_type !== "checkbox");
    if (optional) {
      lines.push(
        `${FENCE}python`,
        `if inputs["${optional.name}"] is not None:`,
        `    # ${optional.label} に値がある場合の処理`,
        `    value = inputs["${optional.name}"]`,
        "else:",
        "    # 未入力時はスキップ",
        "    pass",
        FENCE,
        "",
      );
    }
  }
  const ordered = [...single, ...multi];
  lines.push(t("variables.jsonStructure"), `${FENCE}json`, "{");
  ordered.forEach((field, at) => lines.push(`  "${field.name}": ${jsonValue(field, at === ordered.length - 1, t)}`));
  lines.push("}", FENCE, "");
  return lines;
}

const READ_INPUTS = ['with open(sys.argv[1], encoding="utf-8") as f:', "    inputs = json.load(f)"];

function browserRules(t: Translate): string[] {
  return [
    t("browserRules.heading"),
    "",
    t("browserRules.wrapper"),
    t("browserRules.usage"),
    t("browserRules.noClose"),
    t("browserRules.wait"),
    t("codingRules.showProgress"),
    t("codingRules.noPip"),
    "",
    t("browserRules.template"),
    "",
    [
      `${FENCE}python`,
      "import sys",
      "import json",
      "from dovex_browser import open_browser",
      "",
      ...READ_INPUTS,
      "",
      "page = open_browser()",
      "",
      "# ... browser actions ...",
      'page.goto("https://example.com")',
      "page.wait_for_load_state()",
      "",
      'print("完了")',
      FENCE,
    ].join("\n"),
    "",
  ];
}

function codingRules(t: Translate): string[] {
  const sample = [
    `${FENCE}python`,
    "import chardet",
    "",
    'with open(path, "rb") as f:',
    '    encoding = chardet.detect(f.read(10000))["encoding"]',
    "with open(path, encoding=encoding) as f:",
    "    text = f.read()",
    FENCE,
  ].map((line) => (line === "" ? line : `  ${line}`));
  return [
    t("codingRules.heading"),
    "",
    t("codingRules.chardet"),
    ...sample,
    ...(["writeUtf8", "pathJoin", "outputDir", "timestamp", "tryCatch", "showProgress", "useUnusedVars", "noPip", "playwrightWrapper"] as const).map(
      (key) => t(`codingRules.${key}`),
    ),
    "",
  ];
}

function environmentLines(t: Translate, environment: ShippedEnvironment | null, language: "en" | "ja"): string[] {
  const libraries = environment ? promptLibraryNames(environment, language) : [];
  const hasReportlab = libraries.includes("reportlab");
  const locales = environment ? availableLocales(environment) : [];
  return [
    t("environment.heading"),
    "",
    environment ? pythonLine(environment) : t("environment.python", { version: "3" }),
    ...(locales.length > 0 ? [t("environment.locales", { names: locales.join(", "), first: locales[0] })] : []),
    "",
    t("environment.librariesHeading"),
    "",
    libraries.join(", "),
    ...(hasReportlab ? [t("environment.reportlabFont")] : []),
    t("environment.stdlib"),
    "",
  ];
}

// Numbered keys are formed here, so the type check cannot see them; the
// prompt's tests read every one of them.
const numbered = (t: Translate, section: keyof typeof enPrompt, prefix: string, count: number) =>
  Array.from({ length: count }, (_, at) => t(`${section}.${prefix}${at + 1}` as TextKey<"prompt">));

export interface PromptInput {
  fields: PromptField[];
  code: string;
  scriptType: string;
}

/** The whole prompt text, lines joined with line feeds and no final one. */
export function buildPrompt(
  { fields, code, scriptType }: PromptInput,
  t: Translate,
  environment: ShippedEnvironment | null,
  language: "en" | "ja",
): string {
  const browser = scriptType === "browser";
  const hasCode = code.trim() !== "";
  const io = (key: keyof typeof enPrompt.ioRules) => t(`ioRules.${key}`);
  const lines: string[] = [
    t("generated"),
    "",
    t("instructions.heading"),
    "",
    ...numbered(t, "instructions", "s", 9),
    "",
    io("heading"),
    "",
    io("intro"),
    "",
    ...(["input", "allStrings", "mustUseBracket", "output", "error", "progress", "userLang", "noInputsEdit", "promptConsole"] as const).map(io),
    "",
    [`${FENCE}python`, "import sys", "import json", "", ...READ_INPUTS, FENCE].join("\n"),
    "",
    io("numericHeading"),
    "",
    io("numericIntro"),
    "",
    ...numbered(t, "ioRules", "numericRule", 4),
    "",
    io("numericExampleHeading"),
    "",
    io("numericExampleCode"),
    "",
  ];
  const fd = (key: keyof typeof enPrompt.fieldDesign) => t(`fieldDesign.${key}`);
  lines.push(fd("heading"), "", fd("intro"), "", fd("multiRowHeading"), "", fd("multiRowIntro"), "");
  lines.push(...numbered(t, "fieldDesign", "multiRowRule", 5), "", fd("multiRowExampleHeading"), "", fd("multiRowExampleCode"), "");
  lines.push(fd("embedHeading"), "", fd("embedIntro"), "", fd("embedFormatHeading"), "", fd("embedFormatCode"), "");
  lines.push(fd("embedRulesHeading"), "", ...numbered(t, "fieldDesign", "embedRule", 10), "");
  if (fields.length > 0) {
    lines.push(...fieldSections(fields, t));
  } else {
    lines.push(t("variables.freeDefine"), "", t("variables.jsonStructure"), `${FENCE}json`, "{");
    lines.push('  "key": "value",', '  "key2": "value2"', "}", FENCE, "");
  }
  lines.push(...(browser ? browserRules(t) : codingRules(t)));
  lines.push(...environmentLines(t, environment, language));
  if (hasCode) lines.push(t("currentCode.heading"), "", `${FENCE}python`, code, FENCE, "");
  lines.push(t("whatToDo.heading"), "");
  if (browser && hasCode) lines.push(t("browserWhatToDo.codegenReformat"), "", t("browserWhatToDo.placeholderWithCode"));
  else if (browser) lines.push(t("browserWhatToDo.placeholder"));
  else lines.push(t(hasCode ? "whatToDo.placeholderWithCode" : "whatToDo.placeholder"));
  return lines.join("\n");
}

/** A function that builds the prompt from the page's current fields, code and type, in the page's language. */
export function usePromptBuilder(fields: PromptField[], code: string, scriptType: string): () => string {
  const { t, i18n } = useTranslation("prompt");
  return useCallback(() => {
    const language = i18n.language === "ja" ? "ja" : "en";
    const translate: Translate = (key, values) => t(key, values ?? {});
    return buildPrompt({ fields, code, scriptType }, translate, shippedEnvironment, language);
  }, [fields, code, scriptType, t, i18n]);
}
