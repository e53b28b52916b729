import { Video } from "lucide-react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { cancelCodegen, checkBrowser, coreEvents, startCodegen } from "../api";
import type { CodegenResult } from "../api";
import { useHostEvent } from "../platform";

export interface CodeRecordingPanelProps {
  scriptId: string;
  /** The user took the recorded code: it replaces the editor's content. */
  onApply: (code: string, channel: string) => void;
  /** A recording ended with code, in this browser channel. */
  onChannelDetected: (channel: string) => void;
}

type MessageKey =
  | "done"
  | "discarded"
  | "noCode"
  | "error"
  | "noBrowser"
  | "alreadyRunning";

interface Message {
  key: MessageKey;
  /** Why a recording failed, as the core said it. */
  detail?: string;
}

interface Recorded {
  code: string;
  channel: string;
}

const alreadyRunning = "CODEGEN_ALREADY_RUNNING";
const nothingRecorded = "NO_CODE_GENERATED";

/** Records browser actions on an address as code for the editor. */
export function CodeRecordingPanel({ scriptId, onApply, onChannelDetected }: CodeRecordingPanelProps) {
  const { t } = useTranslation();
  const [url, setUrl] = useState("");
  const [recording, setRecording] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [pending, setPending] = useState<Recorded | null>(null);
  // A second Record while the first is being started would only be refused.
  const starting = useRef(false);

  useHostEvent<CodegenResult>(coreEvents.codegenDone, (result) => {
    setRecording(false);
    if (result.error) {
      setMessage(
        result.error === nothingRecorded ? { key: "noCode" } : { key: "error", detail: result.error },
      );
      return;
    }
    onChannelDetected(result.channel);
    setPending({ code: result.code, channel: result.channel });
  });

  const address = url.trim();

  async function start() {
    if (!address || recording || starting.current) return;
    starting.current = true;
    try {
      try {
        await checkBrowser();
      } catch {
        setMessage({ key: "noBrowser" });
        return;
      }
      setMessage(null);
      setPending(null);
      setRecording(true);
      try {
        await startCodegen(address, scriptId);
      } catch (error) {
        setRecording(false);
        const text = String(error);
        setMessage(text.includes(alreadyRunning) ? { key: "alreadyRunning" } : { key: "error", detail: text });
      }
    } finally {
      starting.current = false;
    }
  }

  function cancel() {
    cancelCodegen().catch(() => undefined);
    setRecording(false);
    setMessage(null);
  }

  function apply() {
    if (!pending) return;
    onApply(pending.code, pending.channel);
    setPending(null);
    setMessage({ key: "done" });
  }

  function discard() {
    setPending(null);
    setMessage({ key: "discarded" });
  }

  const failed = message?.key === "error" || message?.key === "noBrowser";

  return (
    <section aria-label={t("codegen.title")} className="flex flex-col gap-2 text-sm">
      <div className="flex items-center gap-1.5 font-medium text-foreground">
        <Video size={14} className="text-foreground-muted" aria-hidden />
        {t("codegen.title")}
      </div>
      <div className="flex items-center gap-2">
        <input
          type="url"
          value={url}
          onChange={(event) => setUrl(event.target.value)}
          onKeyDown={(event) => {
            // The Enter that ends an input method's conversion is not a start.
            if (event.key === "Enter" && !event.nativeEvent.isComposing && !recording) void start();
          }}
          placeholder={t("codegen.urlPlaceholder")}
          aria-label={t("codegen.urlPlaceholder")}
          disabled={recording}
          className="min-w-0 flex-1 rounded-md border border-border bg-surface-100 px-2 py-1 text-foreground outline-none focus:border-brand disabled:opacity-60"
        />
        {recording ? (
          <button
            type="button"
            onClick={cancel}
            className="press shrink-0 rounded-md border border-border px-3 py-1 text-foreground hover:bg-surface-200"
          >
            {t("codegen.cancel")}
          </button>
        ) : (
          <button
            type="button"
            onClick={() => void start()}
            disabled={!address}
            className="press shrink-0 rounded-md bg-brand px-3 py-1 font-medium text-white hover:bg-brand-dark disabled:opacity-50"
          >
            {t("codegen.startRecording")}
          </button>
        )}
      </div>
      {recording && <p className="animate-pulse text-foreground-muted">{t("codegen.recording")}</p>}
      {pending && !recording && (
        <div className="flex items-center gap-2">
          <span className="min-w-0 flex-1 truncate text-foreground">{t("codegen.applyConfirm")}</span>
          <button
            type="button"
            onClick={apply}
            className="press shrink-0 rounded-md bg-brand px-3 py-1 font-medium text-white hover:bg-brand-dark"
          >
            {t("codegen.apply")}
          </button>
          <button
            type="button"
            onClick={discard}
            className="press shrink-0 rounded-md border border-border px-3 py-1 text-foreground hover:bg-surface-200"
          >
            {t("codegen.discard")}
          </button>
        </div>
      )}
      {message && !recording && !pending && (
        <p role="status" className={failed ? "text-danger" : "text-foreground-muted"}>
          {t(`codegen.${message.key}`)}
          {message.detail && (
            <span title={message.detail} className="block truncate text-xs text-foreground-subtle">
              {message.detail}
            </span>
          )}
        </p>
      )}
    </section>
  );
}
