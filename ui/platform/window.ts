import { invoke, listen, windowLabel } from "./bridge";

/** The window operations the host offers, for this window or another one. */
export interface HostWindow {
  /** The label these operations act on. */
  readonly label: string;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  isFocused(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  setAlwaysOnTop(value: boolean): Promise<void>;
  scaleFactor(): Promise<number>;
  startDragging(): Promise<void>;
}

export interface WindowSize {
  width: number;
  height: number;
}

export interface WindowPosition {
  x: number;
  y: number;
}

// Without a label the host acts on the window that sent the command.
function hostWindow(target: { label?: string }, label: string): HostWindow {
  const call = <T = void>(operation: string, args: Record<string, unknown> = {}) =>
    invoke<T>(`plugin:window|${operation}`, { ...target, ...args });
  return {
    label,
    minimize: () => call("minimize"),
    toggleMaximize: () => call("toggle_maximize"),
    close: () => call("close"),
    show: () => call("show"),
    hide: () => call("hide"),
    setFocus: () => call("set_focus"),
    isFocused: () => call<boolean>("is_focused"),
    isMaximized: () => call<boolean>("is_maximized"),
    isMinimized: () => call<boolean>("is_minimized"),
    setAlwaysOnTop: (value: boolean) => call("set_always_on_top", { value }),
    scaleFactor: () => call<number>("scale_factor"),
    startDragging: () => call("start_dragging"),
  };
}

/** This window. */
export function currentWindow(): HostWindow {
  return hostWindow({}, windowLabel());
}

/** Another window, by the label the host gave it. */
export function windowByLabel(label: string): HostWindow {
  return hostWindow({ label }, label);
}

/** The names of the events the host sends a window about itself. */
export const windowEvents = {
  resized: "window-resized",
  moved: "window-moved",
} as const;

/**
 * This window's new inner size in physical pixels (divide by the scale factor
 * for the size the desktop's settings count in); the host only tells a window
 * about itself.
 */
export function onResized(handler: (size: WindowSize) => void): Promise<() => void> {
  return listen<WindowSize>(windowEvents.resized, handler);
}

/** This window's new position on the screen, in physical pixels. */
export function onMoved(handler: (position: WindowPosition) => void): Promise<() => void> {
  return listen<WindowPosition>(windowEvents.moved, handler);
}
