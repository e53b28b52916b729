import { useLocation } from "react-router";
import { AppShell } from "./AppShell";
import { NotAvailable } from "./NotAvailable";

/**
 * One page bundle serves every window; the runner window is opened at
 * /runner and gets no frame of the main window.
 */
export function WindowSwitch() {
  const { pathname } = useLocation();
  // The runner view is built later.
  if (pathname === "/runner") return <NotAvailable />;
  return <AppShell />;
}
