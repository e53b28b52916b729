import { Eye, Info, Minus, Settings, Square, X } from "lucide-react";
import type { LucideIcon } from "lucide-react";
import {
  type MouseEvent,
  type ReactNode,
  type RefObject,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import { flushSync } from "react-dom";
import { currentWindow } from "../../platform";
import { AboutDialog } from "../legal/AboutDialog";
import { Wordmark } from "../Wordmark";
import { OpacityPopover } from "./OpacityPopover";
import { PendingPromptsButton } from "./PendingPromptsButton";
import { SettingsPanel } from "./SettingsPanel";
import { useOutsidePress } from "./useOutsidePress";
import { useTitleBarSettings } from "./useTitleBarSettings";
import { useWindowGeometry } from "./useWindowGeometry";

/** How long the settings panel takes to slide out. */
export const PANEL_CLOSE_MS = 200;

// Elements that move the window when pressed carry this attribute; their
// children (the picture, the wordmark, the buttons) do not.
const DRAG_REGION = "data-drag-region";

function windowOperation(operation: () => Promise<void>, failure: string): void {
  operation().catch((error: unknown) => console.error(failure, error));
}

// A press on the bar itself (not on what it holds) moves the window, as a
// system title bar does; a double press maximises or restores it.
function onBarPress(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  if (!(event.target instanceof Element) || !event.target.hasAttribute(DRAG_REGION)) return;
  const pressed = currentWindow();
  if (event.detail === 2) {
    windowOperation(() => pressed.toggleMaximize(), "Failed to maximize window:");
  } else {
    windowOperation(() => pressed.startDragging(), "Failed to move window:");
  }
}

function BarButton({
  icon: Icon,
  label,
  onClick,
  active = false,
  wide = false,
  danger = false,
  iconSize = 15,
}: {
  icon: LucideIcon;
  label: string;
  onClick: () => void;
  active?: boolean;
  wide?: boolean;
  danger?: boolean;
  iconSize?: number;
}) {
  const colour = active
    ? "text-kanagawa-purple"
    : "text-foreground-subtle hover:text-foreground-muted";
  const hover = danger ? "hover:bg-kanagawa-red hover:text-foreground" : "hover:bg-surface-200";
  return (
    <button
      type="button"
      aria-label={label}
      onClick={onClick}
      className={`flex h-11 items-center justify-center transition-colors ${wide ? "w-12" : "w-11"} ${colour} ${hover}`}
    >
      <Icon size={iconSize} />
    </button>
  );
}

/** The settings panel's three states: closed, open, and sliding out. */
function usePanel() {
  const [open, setOpen] = useState(false);
  const [closing, setClosing] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const close = () => {
    if (!open || closing) return;
    setClosing(true);
    timer.current = setTimeout(() => {
      setOpen(false);
      setClosing(false);
    }, PANEL_CLOSE_MS);
  };
  return {
    open,
    closing,
    close,
    // A press outside the panel (this button too) has already started its
    // closing; the click that follows leaves it to finish.
    toggle: () => {
      if (closing) return;
      if (open) close();
      else setOpen(true);
    },
  };
}

/** Where the title bar's notice is drawn: in its free middle, or in a bar of its own under it. */
export type NoticePlace = "title" | "bar";

// Whether anything in the notice is cut: a text clamped to its lines or cut
// at its end, or the notice itself wider than the room it was given.
function cutShort(element: HTMLElement): boolean {
  return element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1;
}

function showsWhole(notice: HTMLElement): boolean {
  if (cutShort(notice)) return false;
  return ![...notice.querySelectorAll("*")].some(
    (part) => part instanceof HTMLElement && getComputedStyle(part).overflow !== "visible" && cutShort(part),
  );
}

/**
 * Where the notice goes: the title bar's middle while it shows whole there
 * beside the other things of the middle (the running snake keeps its room),
 * so the page below does not move for it; otherwise a bar under the title
 * bar, where its texts wrap. Each change of the room (the window's width, the
 * snake, the pending-input button) or of the notice's text tries the middle
 * again; the trial is measured and settled before the browser paints.
 */
function useNoticePlace(
  header: RefObject<HTMLElement | null>,
  middle: RefObject<HTMLElement | null>,
  shown: boolean,
): NoticePlace {
  const [place, setPlace] = useState<NoticePlace>("title");
  const current = useRef(place);
  const tried = useRef("");

  const check = useCallback(() => {
    const inMiddle = current.current === "title";
    const notice = inMiddle
      ? middle.current?.querySelector("[data-title-notice]")
      : header.current?.nextElementSibling;
    if (!(notice instanceof HTMLElement) || !middle.current || !header.current) return;
    const others = [...middle.current.children].filter((child) => !child.hasAttribute("data-title-notice")).length;
    const room = `${middle.current.clientWidth} ${others} ${notice.textContent}`;
    let next: NoticePlace = current.current;
    if (room !== tried.current) {
      tried.current = room;
      next = "title";
    }
    if (inMiddle && !showsWhole(notice)) next = "bar";
    if (next !== current.current) {
      current.current = next;
      setPlace(next);
    }
  }, [header, middle]);

  // After each drawing of the bar, and when the notice's place changed: the
  // trial in the middle is measured before the paint.
  useLayoutEffect(() => {
    if (shown) check();
  });
  useEffect(() => {
    if (!shown) return undefined;
    const settle = () => flushSync(check);
    window.addEventListener("resize", settle);
    // A text or a neighbour in the bar that changes without the bar itself drawing again.
    const watch = new MutationObserver(settle);
    if (header.current) watch.observe(header.current, { childList: true, subtree: true, characterData: true });
    const bar = place === "bar" ? header.current?.nextElementSibling : null;
    if (bar) watch.observe(bar, { childList: true, subtree: true, characterData: true });
    return () => {
      window.removeEventListener("resize", settle);
      watch.disconnect();
    };
  }, [check, header, place, shown]);
  return place;
}

/**
 * The main window's own title bar: it moves the window, holds its buttons,
 * the about view, the opacity slider and the settings menu, applies the
 * stored settings when it mounts and keeps the window's geometry. A notice
 * that comes later (the update check's) and its children (the running snake)
 * take its free middle, so the page below does not move for them; a notice
 * that does not show whole there goes to a bar under the title bar instead.
 */
export function TitleBar({
  notice,
  children,
}: {
  notice?: ((place: NoticePlace) => ReactNode) | undefined;
  children?: ReactNode;
}) {
  const settings = useTitleBarSettings();
  useWindowGeometry();
  const header = useRef<HTMLElement>(null);
  const middle = useRef<HTMLDivElement>(null);
  const noticePlace = useNoticePlace(header, middle, !!notice);
  const shownNotice = notice?.(noticePlace);
  const [popoverOpen, setPopoverOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const panel = usePanel();
  const popoverGroup = useRef<HTMLDivElement>(null);
  const panelElement = useRef<HTMLDivElement>(null);

  useOutsidePress(popoverGroup, popoverOpen, () => setPopoverOpen(false));
  useOutsidePress(panelElement, panel.open && !panel.closing, panel.close);

  const hostWindow = currentWindow();
  return (
    <>
    <header
      ref={header}
      {...{ [DRAG_REGION]: "" }}
      onMouseDown={onBarPress}
      className="flex h-11 shrink-0 items-center justify-between border-b border-border bg-studio select-none"
    >
      <div {...{ [DRAG_REGION]: "" }} className="flex h-full items-center gap-2 pl-3">
        <img src="/icon.png" alt="Dovex" width={20} height={20} draggable={false} />
        <Wordmark size={13} pull={6} />
      </div>
      <div
        ref={middle}
        {...{ [DRAG_REGION]: "" }}
        className="flex h-full min-w-0 flex-1 items-center justify-center gap-3 px-3"
      >
        {shownNotice && noticePlace === "title" && (
          <div data-title-notice="" className="flex max-w-full min-w-0 justify-center">
            {shownNotice}
          </div>
        )}
        {children}
      </div>
      <div className="flex h-full shrink-0 items-center">
        <PendingPromptsButton />
        <BarButton icon={Info} label="About" onClick={() => setAboutOpen(true)} />
        <div ref={popoverGroup} className="relative">
          <BarButton
            icon={Eye}
            label="Opacity"
            active={popoverOpen}
            onClick={() => setPopoverOpen((shown) => !shown)}
          />
          {popoverOpen && (
            <OpacityPopover percent={settings.opacityPercent} onChange={settings.changeOpacity} />
          )}
        </div>
        <BarButton icon={Settings} label="Settings" active={panel.open} onClick={panel.toggle} />
        <div className="mx-1 h-5 w-px bg-border" />
        <BarButton
          icon={Minus}
          label="Minimize"
          wide
          onClick={() => windowOperation(() => hostWindow.minimize(), "Failed to minimize window:")}
        />
        <BarButton
          icon={Square}
          iconSize={12}
          label="Maximize"
          wide
          onClick={() =>
            windowOperation(() => hostWindow.toggleMaximize(), "Failed to maximize window:")
          }
        />
        <BarButton
          icon={X}
          label="Close"
          wide
          danger
          onClick={() => windowOperation(() => hostWindow.close(), "Failed to close window:")}
        />
      </div>
    </header>
      {shownNotice && noticePlace === "bar" && shownNotice}
      {panel.open && (
        <SettingsPanel ref={panelElement} settings={settings} closing={panel.closing} />
      )}
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
    </>
  );
}
