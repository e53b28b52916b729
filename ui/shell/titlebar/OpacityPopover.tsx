/** The main window's opacity, from 20 to 100 percent, applied as it moves. */
export function OpacityPopover({
  percent,
  onChange,
}: {
  percent: number;
  onChange: (percent: number) => void;
}) {
  return (
    <div
      data-testid="opacity-popover"
      className="animate-slide-down absolute top-full right-0 z-50 flex w-48 items-center gap-2 rounded-lg border border-border bg-background p-3 shadow-lg"
    >
      <input
        type="range"
        aria-label="Opacity"
        min={20}
        max={100}
        step={1}
        value={percent}
        onChange={(event) => onChange(Number(event.target.value))}
        className="h-1 min-w-0 flex-1 accent-kanagawa-purple"
      />
      <span className="w-8 text-right text-xs text-foreground-muted tabular-nums">{percent}%</span>
    </div>
  );
}
