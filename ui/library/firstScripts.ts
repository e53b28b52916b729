import { listScriptSummaries, type ScriptSummary } from "../api";

// The library is the first screen of the main window. Its records are asked
// for as the page starts, alongside the settings the first screen waits for,
// so that the first frame already shows the list (and its count) instead of
// drawing the frame first and the list a frame later.

let request: Promise<ScriptSummary[]> | null = null;
let arrived: ScriptSummary[] | null = null;

/** Starts the early request; a second call changes nothing. */
export function requestFirstScripts(): void {
  if (request) return;
  const asked = listScriptSummaries();
  request = asked;
  asked.then(
    (scripts) => {
      if (request === asked) arrived = scripts;
    },
    () => undefined,
  );
}

/**
 * Settles when the early answer has come, whatever it says, or after
 * `limitMs`, so that a slow library never holds the first screen back for
 * long (it then shows its own loading state). At once without an early request.
 */
export function firstScriptsSettled(limitMs: number): Promise<void> {
  const asked = request;
  if (!asked) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    asked.then(done, done);
  });
}

/** The early records when they have arrived and were not taken yet. */
export function arrivedFirstScripts(): ScriptSummary[] | null {
  return arrived;
}

/**
 * Hands the early request over once: the library shown first uses it, a
 * library shown later (or again) asks anew.
 */
export function takeFirstScripts(): Promise<ScriptSummary[]> | null {
  const asked = request;
  request = null;
  arrived = null;
  return asked;
}
