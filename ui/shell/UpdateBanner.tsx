import { AlertTriangle, Download, ExternalLink, RefreshCw, X } from "lucide-react";
import { createContext, useContext, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { NoticePlace } from "./titlebar/TitleBar";
import { NETWORK_HELP_CODES, updateErrorText } from "./updateCheck";

export interface UpdateBannerProps {
  version: string | null;
  downloading: boolean;
  progress: number;
  downloaded: boolean;
  onDownload?: () => void;
  onRelaunch?: () => void;
  onDismiss?: () => void;
  checkErrorCode: string | null;
  downloadErrorCode: string | null;
  onOpenReleasePage?: () => void;
  onOpenNetworkHelp?: () => void;
  fallbackOnly: boolean;
  /** In the title bar's middle (the default), or a full-width bar under the title bar. */
  place?: NoticePlace;
}

// A notice in the title bar's free middle: it comes seconds after the page,
// and a bar of its own would push everything under the pointer down. Where
// it does not show whole there it is a bar under the title bar, its texts
// wrapped over as many lines as they need.
const SHAPES: Record<NoticePlace, string> = {
  title: "flex max-w-full min-w-0 items-center gap-3 rounded-md border px-3 py-1 text-xs",
  bar: "flex w-full shrink-0 items-center gap-3 border-b px-4 py-2 text-xs",
};
const RED = "border-kanagawa-red/20 bg-kanagawa-red/10";
const BRAND = "border-brand/20 bg-brand/10";
const SMALL_BUTTON = "press flex shrink-0 items-center gap-1 rounded px-2 py-0.5 text-[11px] whitespace-nowrap";
// In the title bar up to two lines in its height; the notice goes under the
// title bar before anything is cut.
const MESSAGES: Record<NoticePlace, string> = {
  title: "line-clamp-2 min-w-0 leading-[14px]",
  bar: "min-w-0 break-words",
};

const Place = createContext<NoticePlace>("title");

/** The notice in the title bar: an update, a manual download or a failed check. */
export function UpdateBanner({ place = "title", ...props }: UpdateBannerProps) {
  return (
    <Place.Provider value={place}>
      <Notice {...props} place={place} />
    </Place.Provider>
  );
}

function Notice(props: UpdateBannerProps & { place: NoticePlace }) {
  const { t } = useTranslation();
  const { version, checkErrorCode, fallbackOnly, onDismiss, place } = props;
  const shape = SHAPES[place];

  if (checkErrorCode !== null && version === null) {
    return (
      <div role="status" data-testid="update-banner" className={`${shape} ${RED}`}>
        <AlertTriangle size={14} className="shrink-0 text-kanagawa-red" aria-hidden />
        <Message text={updateErrorText(checkErrorCode)} tone="text-kanagawa-red" />
        <HelpButton code={checkErrorCode} onOpen={props.onOpenNetworkHelp} />
        <CloseButton onDismiss={onDismiss} />
      </div>
    );
  }

  if (fallbackOnly) {
    return (
      <div role="status" data-testid="update-banner" className={`${shape} ${BRAND}`}>
        <Message text={t("update.manualDownloadAvailable", { version })} tone="text-foreground-muted" />
        <ActionButton
          icon={<ExternalLink size={11} aria-hidden />}
          label={t("update.download")}
          tone="bg-brand text-white hover:brightness-110"
          onClick={props.onOpenReleasePage}
        />
        <CloseButton onDismiss={onDismiss} />
      </div>
    );
  }

  return (
    <div role="status" data-testid="update-banner" className={`${shape} ${BRAND}`}>
      {/* The reason of a failed download, beside it, takes the width. */}
      <Message text={t("update.available", { version })} tone="text-foreground-muted" fill={!downloadFailed(props)} />
      <OfferedUpdate {...props} />
      {!props.downloading && !props.downloaded && <CloseButton onDismiss={onDismiss} />}
    </div>
  );
}

const downloadFailed = (props: UpdateBannerProps): props is UpdateBannerProps & { downloadErrorCode: string } =>
  !props.downloading && !props.downloaded && props.downloadErrorCode !== null;

function OfferedUpdate(props: UpdateBannerProps) {
  const { t } = useTranslation();
  if (props.downloading) return <Progress percent={props.progress} />;
  if (props.downloaded) {
    return (
      <ActionButton
        icon={<RefreshCw size={11} aria-hidden />}
        label={t("update.relaunch")}
        // The theme's background reads on its green accent; white does not in the dark themes.
        tone="bg-kanagawa-green text-background hover:brightness-110"
        onClick={props.onRelaunch}
      />
    );
  }
  if (downloadFailed(props)) {
    return (
      <>
        <Message text={updateErrorText(props.downloadErrorCode)} tone="text-[11px] text-kanagawa-red" />
        <HelpButton code={props.downloadErrorCode} onOpen={props.onOpenNetworkHelp} />
        <ActionButton
          icon={<ExternalLink size={11} aria-hidden />}
          label={t("update.manual")}
          tone="bg-surface-300 text-foreground hover:bg-surface-400"
          onClick={props.onOpenReleasePage}
        />
      </>
    );
  }
  return (
    <ActionButton
      icon={<Download size={11} aria-hidden />}
      label={t("update.update")}
      tone="bg-brand text-white hover:brightness-110"
      onClick={props.onDownload}
    />
  );
}

function Message({ text, tone, fill = true }: { text: string; tone: string; fill?: boolean }) {
  const place = useContext(Place);
  return (
    <span className={`${MESSAGES[place]} ${fill ? "flex-1" : "flex-initial"} ${tone}`} title={text}>
      {text}
    </span>
  );
}

function Progress({ percent }: { percent: number }) {
  return (
    <div className="flex shrink-0 items-center gap-2">
      <div
        role="progressbar"
        aria-valuenow={percent}
        aria-valuemin={0}
        aria-valuemax={100}
        className="h-1.5 w-24 overflow-hidden rounded-full bg-surface-300"
      >
        <div className="h-full bg-brand transition-[width] duration-300" style={{ width: `${percent}%` }} />
      </div>
      <span className="w-8 text-right text-[11px] text-foreground-subtle tabular-nums">{percent}%</span>
    </div>
  );
}

function HelpButton({ code, onOpen }: { code: string; onOpen?: () => void }) {
  const { t } = useTranslation();
  if (!NETWORK_HELP_CODES.includes(code)) return null;
  return (
    <ActionButton
      icon={<ExternalLink size={11} aria-hidden />}
      label={t("updateError.learnMore")}
      tone="bg-surface-300 text-foreground hover:bg-surface-400"
      onClick={onOpen}
    />
  );
}

function ActionButton(props: { icon: ReactNode; label: string; tone: string; onClick?: () => void }) {
  if (!props.onClick) return null;
  return (
    <button type="button" className={`${SMALL_BUTTON} ${props.tone}`} onClick={props.onClick}>
      {props.icon}
      {props.label}
    </button>
  );
}

function CloseButton({ onDismiss }: { onDismiss?: () => void }) {
  const { t } = useTranslation();
  if (!onDismiss) return null;
  return (
    <button
      type="button"
      aria-label={t("common.close")}
      className="press shrink-0 rounded text-foreground-subtle hover:text-foreground"
      onClick={onDismiss}
    >
      <X size={14} aria-hidden />
    </button>
  );
}
