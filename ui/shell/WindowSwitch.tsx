import { useLocation } from "react-router";
import { AppShell } from "./AppShell";
import { ownWindowRoute } from "./routes";

/**
 * One page bundle serves every window: a path of the runner window shows its
 * view alone, any other path the main window's frame. The runner's path is
 * compared exactly, so "/runner/" is a path of the main window.
 */
export function WindowSwitch() {
  const { pathname } = useLocation();
  return ownWindowRoute(pathname)?.element ?? <AppShell />;
}
