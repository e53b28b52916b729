// A core for the title bar's tests, behind the fake host: settings in a table,
// the window's state, and every call the page made, in order.
import type { HostMessage, HostReply } from "../../platform";
import { installFakeHost } from "../../platform/fakeHost";

export interface FakeCoreOptions {
  settings?: Record<string, string | null>;
  /** Commands (or "get_setting:<key>") that fail with this text. */
  failing?: Record<string, string>;
  autostart?: boolean;
  maximized?: boolean;
  minimized?: boolean;
  scale?: number;
}

export function installFakeCore(options: FakeCoreOptions = {}) {
  const settings = new Map(Object.entries(options.settings ?? {}));
  const state = {
    autostart: options.autostart ?? false,
    maximized: options.maximized ?? false,
    minimized: options.minimized ?? false,
    scale: options.scale ?? 1,
  };
  const calls: HostMessage[] = [];
  const answer = (message: HostMessage): HostReply => {
    calls.push(message);
    const { cmd, args } = message;
    const failure = options.failing?.[cmd] ?? options.failing?.[`${cmd}:${String(args.key)}`];
    if (failure !== undefined) return { ok: false, error: failure };
    switch (cmd) {
      case "get_setting":
        return { ok: true, value: settings.get(args.key as string) ?? null };
      case "set_setting":
        settings.set(args.key as string, args.value as string);
        return { ok: true, value: null };
      case "get_autostart_enabled":
        return { ok: true, value: state.autostart };
      case "set_autostart_enabled":
        state.autostart = args.enabled as boolean;
        return { ok: true, value: null };
      case "plugin:window|is_maximized":
        return { ok: true, value: state.maximized };
      case "plugin:window|is_minimized":
        return { ok: true, value: state.minimized };
      case "plugin:window|scale_factor":
        return { ok: true, value: state.scale };
      default:
        return { ok: true, value: null };
    }
  };
  installFakeHost(answer);
  return {
    settings,
    state,
    calls,
    /** The writes of settings, as [key, value], in order. */
    writes: () =>
      calls.filter((call) => call.cmd === "set_setting").map((call) => [call.args.key, call.args.value]),
    called: (cmd: string) => calls.filter((call) => call.cmd === cmd).map((call) => call.args),
  };
}
