import { useEffect, useState } from "react";
import { useRuns } from "../execution";

const TURN_EVERY_MS = 1500;

/**
 * The snake while any script runs. It lives in the empty middle of the title
 * bar, where it covers no text: in a corner of the window it sat over the
 * console's lines and the warnings beside the editor. It takes no pointer
 * input, so a press on it moves the window as one on the bar does. Its
 * picture (32 px and the 6 px gap after it) keeps its room beside a notice in
 * the bar; its words go first.
 */
export function RunningIndicator() {
  const { runningScripts } = useRuns();
  if (runningScripts.size === 0) return null;
  return <RunningSnake />;
}

function RunningSnake() {
  const mirrored = useToggleEvery(TURN_EVERY_MS);
  return (
    <div
      data-testid="running-indicator"
      className="pointer-events-none flex h-full min-w-[38px] flex-1 items-center justify-center gap-1.5 overflow-hidden opacity-70"
    >
      <img
        src="/snake.svg"
        alt="Dovex"
        width={32}
        height={32}
        draggable={false}
        className="shrink-0 transition-transform duration-[400ms] ease-in-out software:transition-none"
        style={{ transform: mirrored ? "scaleX(-1)" : "scaleX(1)" }}
      />
      <span className="animate-pulse truncate text-xs tracking-widest text-foreground-subtle">Dovex Vibing...</span>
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
