import { useState } from "react";
import { getExecutionLogs, getSetting, listInputFields, setSetting } from "../api";
import { writeClipboardText } from "../platform";
import { consultPrompt, secretFieldNames } from "./consult";

export const CONSULT_SETTING = "dismiss_consult_privacy_warning";

export interface ConsultSource {
  /** The console's whole text, joined when a prompt is made. */
  consoleText: () => string;
  /** Whether the finished run's console shows a failure. */
  failed: boolean;
  code: string;
  inputSnapshot: string;
  scriptId?: string;
  scriptType: string;
}

/** The newest stored run's output and inputs, else what the console shows; credentials' names. */
async function collect(source: ConsultSource) {
  let output: string | undefined;
  let inputs = source.inputSnapshot;
  let secretNames: string[] = [];
  if (source.scriptId) {
    try {
      const [newest] = await getExecutionLogs(source.scriptId);
      if (newest) {
        output = [newest.stdout, newest.stderr].filter((part): part is string => !!part).join("\n");
        inputs = newest.input_json ?? source.inputSnapshot;
      }
    } catch {
      // The console's own text stands in.
    }
    try {
      secretNames = secretFieldNames(await listInputFields(source.scriptId));
    } catch {
      // Without the fields no member is known as a credential.
    }
  }
  return { output: output ?? source.consoleText(), inputs, secretNames };
}

/**
 * The consult flow: the stored choice copies at once, any other asks first in
 * the privacy dialog. `copied` is true for two seconds after a copy;
 * `copyFailed` from a copy the clipboard refused until the next try.
 */
export function useConsult(source: ConsultSource) {
  const [asking, setAsking] = useState(false);
  const [copied, setCopied] = useState(false);
  const [copyFailed, setCopyFailed] = useState(false);

  const copy = async (masked: boolean) => {
    const { output, inputs, secretNames } = await collect(source);
    const text = consultPrompt({
      error: source.failed,
      output,
      code: source.code,
      inputs,
      scriptType: source.scriptType,
      secretNames,
      masked,
    });
    try {
      await writeClipboardText(text);
      setCopyFailed(false);
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch (error) {
      console.error("Failed to copy:", error);
      setCopyFailed(true);
    }
  };

  const start = async () => {
    let choice: string | null = null;
    try {
      choice = await getSetting(CONSULT_SETTING);
    } catch {
      // Unknown: ask.
    }
    if (choice === "masked" || choice === "raw") await copy(choice === "masked");
    else setAsking(true);
  };

  const choose = async (masked: boolean, remember: boolean) => {
    setAsking(false);
    if (remember) await setSetting(CONSULT_SETTING, masked ? "masked" : "raw").catch(() => undefined);
    await copy(masked);
  };

  return {
    asking,
    copied,
    copyFailed,
    start: () => void start(),
    choose: (masked: boolean, remember: boolean) => void choose(masked, remember),
    cancel: () => setAsking(false),
  };
}
