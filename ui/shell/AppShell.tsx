import { useEffect, useRef, useState } from "react";
import { Route, Routes, useLocation, useNavigate } from "react-router";
import { coreEvents } from "../api";
import { ExecutionProvider } from "../execution";
import { isPermissionGranted, requestPermission, useHostEvent } from "../platform";
import { DisclaimerModal } from "./legal/DisclaimerModal";
import { isDisclaimerAccepted, rememberDisclaimerAccepted } from "./legal/disclaimer";
import { mainWindowRoutes } from "./routes";
import { RunningIndicator } from "./RunningIndicator";
import { TitleBar } from "./titlebar/TitleBar";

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
  // Read once per page load. Until it is true nothing in the window can be
  // used, and the update check (when it comes) must not start either.
  const [disclaimerAccepted, setDisclaimerAccepted] = useState(isDisclaimerAccepted);

  return (
    <div className="flex h-screen flex-col bg-background">
      <TitleBar />
      {!disclaimerAccepted && (
        <DisclaimerModal
          onAccept={() => {
            rememberDisclaimerAccepted();
            setDisclaimerAccepted(true);
          }}
        />
      )}
      {/* Update slots: the update check (allowed once disclaimerAccepted) and its banner go here. */}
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
