import { createContext, useContext, useEffect, useState, type ReactNode } from "react";

/** The way out of the page shown now, when it has one of its own. */
interface PageLeave {
  /** The page's own way out, until the answered function takes it back. */
  register(leave: () => void): () => void;
  /** Leaves through the page's own way out, or else with `go`. */
  leave(go: () => void): void;
}

function pageLeave(): PageLeave {
  let current: (() => void) | null = null;
  return {
    register(leave) {
      current = leave;
      return () => {
        if (current === leave) current = null;
      };
    },
    leave(go) {
      (current ?? go)();
    },
  };
}

const PageLeaveContext = createContext<PageLeave>(pageLeave());

/** Where the window's pages leave their way out, for the frame that moves away on its own. */
export function PageLeaveProvider({ children }: { children: ReactNode }) {
  const [registry] = useState(pageLeave);
  return <PageLeaveContext.Provider value={registry}>{children}</PageLeaveContext.Provider>;
}

/**
 * A page that must finish something before it goes (the script page stores
 * what was typed, and stays when it cannot) leaves here how it is left, so
 * that the frame goes through it as the page's own Back does.
 */
export function useOwnLeave(leave: () => void) {
  const registry = useContext(PageLeaveContext);
  useEffect(() => registry.register(leave), [registry, leave]);
}

/** Leaves the page shown: through its own way out when it has one, else with `go`. */
export function useLeavePage(): (go: () => void) => void {
  return useContext(PageLeaveContext).leave;
}
