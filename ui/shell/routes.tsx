import { lazy, Suspense, type ComponentType, type ReactNode } from "react";
import { LibraryPage } from "../library/LibraryPage";

// The first screen of every start is the library: the editor's page and the
// runner window's view are fetched when first shown, so a start loads and
// compiles only what it draws.
const ScriptPage = lazy(() => import("../editor/page/ScriptPage").then((page) => ({ default: page.ScriptPage })));
const RunnerPage = lazy(() => import("../runner/RunnerPage").then((page) => ({ default: page.RunnerPage })));

function Deferred({ page: Page }: { page: ComponentType }) {
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}

export interface AppRoute {
  path: string;
  /** The main window shows its views inside its frame; the runner window shows its one view alone. */
  window: "main" | "runner";
  element: ReactNode;
}

/** Every view of the page by its path; one page bundle serves every window. */
export const routes: readonly AppRoute[] = [
  { path: "/", window: "main", element: <LibraryPage /> },
  { path: "/script/:id", window: "main", element: <Deferred page={ScriptPage} /> },
  { path: "/runner", window: "runner", element: <Deferred page={RunnerPage} /> },
];

/** The route of a window other than the main one at exactly this path, if any. */
export function ownWindowRoute(pathname: string): AppRoute | undefined {
  return routes.find((route) => route.window !== "main" && route.path === pathname);
}

export const mainWindowRoutes = routes.filter((route) => route.window === "main");
