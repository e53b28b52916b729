import { useEffect, useRef, useState } from "react";
import { Route, Routes, useLocation, useNavigate } from "react-router";
import { coreEvents, getSetting } from "../api";
import { PageLeaveProvider, useLeavePage } from "../common/pageLeave";
import { ExecutionProvider } from "../execution";
import { isPermissionGranted, requestPermission, useHostEvent } from "../platform";
import { DisclaimerModal } from "./legal/DisclaimerModal";
import { isDisclaimerAccepted, rememberDisclaimerAccepted } from "./legal/disclaimer";
import { QuitConfirmation } from "./QuitConfirmation";
import { mainWindowRoutes } from "./routes";
import { RunningIndicator } from "./RunningIndicator";
import { type NoticePlace, TitleBar } from "./titlebar/TitleBar";
import { UpdateBanner } from "./UpdateBanner";
import { useUpdateCheck } from "./useUpdateCheck";

/** The main window: its frame, its pages and what floats over them. */
export function AppShell() {
  return (
    <ExecutionProvider>
      <PageLeaveProvider>
        <AppFrame />
      </PageLeaveProvider>
    </ExecutionProvider>
  );
}

function AppFrame() {
  useNotificationPermission();
  useLeaveEditorOnDovexrun();
  // Read once per page load. Until it is true nothing in the window can be
  // used, and the update check must not start either.
  const [disclaimerAccepted, setDisclaimerAccepted] = useState(isDisclaimerAccepted);
  const checkUpdates = useCheckUpdatesSetting();
  const update = useUpdateCheck(disclaimerAccepted && checkUpdates);

  const showNotice = (update.available || update.checkFailed) && !update.dismissed;
  const updateNotice = (place: NoticePlace) => (
    <UpdateBanner
      place={place}
      version={update.version}
      downloading={update.downloading}
      progress={update.progress}
      downloaded={update.downloaded}
      // The download reports its own failure in the banner's state.
      onDownload={() => void update.downloadAndInstall()}
      onRelaunch={update.relaunch}
      onDismiss={update.dismiss}
      checkErrorCode={update.checkErrorCode}
      downloadErrorCode={update.downloadErrorCode}
      onOpenReleasePage={update.openReleasePage}
      onOpenNetworkHelp={update.openNetworkHelp}
      fallbackOnly={update.fallbackOnly}
    />
  );

  return (
    <div className="flex h-screen flex-col bg-background">
      <TitleBar notice={showNotice ? updateNotice : undefined}>
        <RunningIndicator />
      </TitleBar>
      {!disclaimerAccepted && (
        <DisclaimerModal
          onAccept={() => {
            rememberDisclaimerAccepted();
            setDisclaimerAccepted(true);
          }}
        />
      )}
      <main className="min-h-0 flex-1">
        <Routes>
          {mainWindowRoutes.map(({ path, element }) => (
            <Route key={path} path={path} element={element} />
          ))}
          <Route path="*" element={null} />
        </Routes>
      </main>
      <QuitConfirmation />
    </div>
  );
}

// The user's "check_updates" switch, read once per page load. Until the answer
// comes the check is allowed; a "false" that arrives after the check started
// turns it off, and the hook then drops its outcome.
function useCheckUpdatesSetting(): boolean {
  const [checkUpdates, setCheckUpdates] = useState(true);
  useEffect(() => {
    let active = true;
    getSetting("check_updates")
      .then((value) => {
        if (active && value !== null) setCheckUpdates(value !== "false");
      })
      .catch(() => undefined);
    return () => {
      active = false;
    };
  }, []);
  return checkUpdates;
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
// page; an open editor would otherwise hide that run. The editor is left as
// its own Back leaves it: what was typed is stored first, and a save that
// fails keeps the page, and the text, with the reason.
function useLeaveEditorOnDovexrun() {
  const navigate = useNavigate();
  const leavePage = useLeavePage();
  const { pathname } = useLocation();
  const path = useRef(pathname);
  useEffect(() => {
    path.current = pathname;
  }, [pathname]);

  useHostEvent(coreEvents.dovexrunExecute, () => {
    if (path.current.startsWith("/script/")) leavePage(() => void navigate("/"));
  });
}
