// Durations and sizes as the run views show them.

/** A run's length: "3.4s" below a minute, else whole minutes and seconds ("2m5s"). */
export function durationText(startedAt: number, finishedAt: number): string {
  const seconds = (finishedAt - startedAt) / 1000;
  if (seconds < 60) return `${seconds.toFixed(1)}s`;
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}m${whole % 60}s`;
}

/** A stored log's length: "-" while unfinished, milliseconds below a second. */
export function logDurationText(startedAt: string, finishedAt: string | null): string {
  if (!finishedAt) return "-";
  const ms = Date.parse(finishedAt) - Date.parse(startedAt);
  if (!Number.isFinite(ms)) return "-";
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(1)}s`;
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
