import type { ReactNode } from "react";
import { ScriptPage } from "../editor/page/ScriptPage";
import { LibraryPage } from "../library/LibraryPage";
import { RunnerPage } from "../runner/RunnerPage";

export interface AppRoute {
  path: string;
  /** The main window shows its views inside its frame; the runner window shows its one view alone. */
  window: "main" | "runner";
  element: ReactNode;
}

/** Every view of the page by its path; one page bundle serves every window. */
export const routes: readonly AppRoute[] = [
  { path: "/", window: "main", element: <LibraryPage /> },
  { path: "/script/:id", window: "main", element: <ScriptPage /> },
  { path: "/runner", window: "runner", element: <RunnerPage /> },
];

/** The route of a window other than the main one at exactly this path, if any. */
export function ownWindowRoute(pathname: string): AppRoute | undefined {
  return routes.find((route) => route.window !== "main" && route.path === pathname);
}

export const mainWindowRoutes = routes.filter((route) => route.window === "main");
