import { useEffect, useRef, useState } from "react";
import { coreEvents, setHeldLaunches } from "../api";
import { currentWindow, useHostEvent } from "../platform";
import type { RunnerForm } from "./runnerJobs";

const ignore = () => undefined;

/** The forms of launches (launch files, a later start): a taken prompt has a pendingPromptId. */
const heldLaunchForms = (forms: readonly RunnerForm[]) => forms.filter((form) => form.pendingPromptId === null);

/**
 * The launches the runner window's forms hold. Closing the window gives a
 * taken prompt back to its list, but a launch has none and would be lost: the
 * core hears how many there are and, while there is any, asks the page before
 * the window closes (by its close button or the window manager's). The page
 * then asks the user (`asking`) until the launches are let go (`dropAndClose`,
 * which `drop`s their forms and closes the window) or the window is kept (`keep`).
 */
export function useHeldLaunches(forms: readonly RunnerForm[], drop: (jobIds: string[]) => void) {
  const held = heldLaunchForms(forms);
  const count = held.length;
  const [asking, setAsking] = useState(false);
  const latest = useRef(held);
  useEffect(() => {
    latest.current = held;
  });
  useEffect(() => {
    void setHeldLaunches(count).catch(ignore);
  }, [count]);

  // The core hears first that nothing is held, so that this close goes through.
  const close = async () => {
    await setHeldLaunches(0).catch(ignore);
    await currentWindow().close().catch(ignore);
  };
  useHostEvent(coreEvents.runnerCloseRequested, () => {
    // Forms that went meanwhile (run or cancelled) leave nothing to ask about.
    if (latest.current.length === 0) void close();
    else setAsking(true);
  });

  return {
    count,
    asking: asking && count > 0,
    keep: () => setAsking(false),
    dropAndClose: () => {
      setAsking(false);
      drop(latest.current.map((form) => form.jobId));
      void close();
    },
  };
}
