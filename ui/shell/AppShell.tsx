import { useEffect, useRef } from "react";
import { Route, Routes, useLocation, useNavigate } from "react-router";
import { coreEvents } from "../api";
import { ExecutionProvider } from "../execution";
import { isPermissionGranted, requestPermission, useHostEvent } from "../platform";
import { mainWindowRoutes } from "./routes";
import { RunningIndicator } from "./RunningIndicator";

/** The main window: its frame, its pages and what floats over them. */
export function AppShell() {
  return (
    <ExecutionProvider>
      <AppFrame />
    </ExecutionProvider>
  );
}

function AppFrame() {
  useNotificationPermission();
  useLeaveEditorOnDovexrun();

  return (
    <div className="flex h-screen flex-col bg-background">
      {/* Title bar slot: the window's own title bar goes here, above the pages. */}
      {/* Disclaimer slot: the first-start disclaimer dialog goes here. */}
      {/* Update slots: the update check and its banner go here. */}
      <main className="min-h-0 flex-1">
        <Routes>
          {mainWindowRoutes.map(({ path, element }) => (
            <Route key={path} path={path} element={element} />
          ))}
          <Route path="*" element={null} />
        </Routes>
      </main>
      <RunningIndicator />
    </div>
  );
}

// Runs end with a desktop notification; ask once per start, quietly.
function useNotificationPermission() {
  useEffect(() => {
    isPermissionGranted()
      .then((granted) => (granted ? undefined : requestPermission()))
      .catch(() => undefined);
  }, []);
}

// A .dovexrun file opened from the desktop starts its script from the library
// page; an open editor would otherwise hide that run.
function useLeaveEditorOnDovexrun() {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const path = useRef(pathname);
  useEffect(() => {
    path.current = pathname;
  }, [pathname]);

  useHostEvent(coreEvents.dovexrunExecute, () => {
    if (path.current.startsWith("/script/")) void navigate("/");
  });
}
