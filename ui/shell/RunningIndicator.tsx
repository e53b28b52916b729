import { useEffect, useState } from "react";
import { useRuns } from "../execution";

const TURN_EVERY_MS = 1500;

/** The snake in the corner while any script runs. */
export function RunningIndicator() {
  const { runningScripts } = useRuns();
  if (runningScripts.size === 0) return null;
  return <RunningSnake />;
}

function RunningSnake() {
  const mirrored = useToggleEvery(TURN_EVERY_MS);
  return (
    // Above the pages, below dialogs (z-50), and never in the way of a click.
    <div
      data-testid="running-indicator"
      className="pointer-events-none fixed right-4 bottom-4 z-40 flex flex-col items-center opacity-70"
    >
      <img
        src="/snake.svg"
        alt="Dovex"
        width={120}
        height={120}
        draggable={false}
        className="transition-transform duration-[400ms] ease-in-out software:transition-none"
        style={{ transform: mirrored ? "scaleX(-1)" : "scaleX(1)" }}
      />
      <span className="animate-pulse text-xs tracking-widest text-foreground-subtle">
        Dovex Vibing...
      </span>
    </div>
  );
}

// Only ticks while the snake is shown.
function useToggleEvery(ms: number): boolean {
  const [on, setOn] = useState(true);
  useEffect(() => {
    const timer = setInterval(() => setOn((value) => !value), ms);
    return () => clearInterval(timer);
  }, [ms]);
  return on;
}
