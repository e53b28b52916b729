// The main window's knowledge of runs as one state and the changes events and
// pages make to it. Kept apart from React so that event sequences can be
// checked as plain data.
import type { BatchProgress, ExecutionDone, ExecutionStarted, FolderChanges } from "../api/events";
import type { LaunchSource } from "../api/types";
import { ConsoleOutput } from "./consoleBlocks";
import { withId, withoutId } from "./runningSet";

/** The stream whose line a console's text ends in, while that line has no line feed yet. */
export interface OpenLine {
  stream: "stdout" | "stderr" | "batch";
  /** Its last text ended with a carriage return: the next one may start the line again. */
  returned: boolean;
}

export type ConsoleSegment =
  | { type: "text"; output: ConsoleOutput; openLine?: OpenLine }
  | { type: "file_changes"; data: FolderChanges[] };

export type JobStatus = "running" | "success" | "error";

/** A run shown as a tab: one per script (reused by its next run) and one per batch. */
export interface ExecutionJob {
  id: string;
  scriptId: string;
  scriptName: string;
  status: JobStatus;
  startedAt: number;
  finishedAt: number | null;
  code: string;
  inputSnapshot: string;
  scriptType: string;
  isBatch?: boolean;
}

export interface BatchItemRef {
  script_id: string;
  script_name?: string | null;
}

interface BatchTracker {
  pending: ReadonlySet<string>;
  failed: boolean;
}

/** The scripts a started batch marked running that no other run had marked. */
interface BatchClaim {
  mode: string;
  scriptIds: ReadonlySet<string>;
}

/**
 * A run's part of a script's console: its segments from `start` up to the
 * next run's start. Each run starts in a segment of its own, so that a line
 * an earlier run adds after its end can go at the end of that run's part.
 */
export interface ConsoleRun {
  /** The run's id once its start has been told; null until then. */
  executionId: string | null;
  start: number;
}

export interface ExecutionData {
  runningScripts: ReadonlySet<string>;
  awaitingBrowserClose: ReadonlySet<string>;
  consoleSegments: Readonly<Record<string, ConsoleSegment[]>>;
  /** The runs each script's console shows, oldest first; absent for a console of no known run. */
  consoleRuns: Readonly<Record<string, readonly ConsoleRun[]>>;
  jobs: ExecutionJob[];
  activeJobId: string | null;
  batchProgress: Readonly<Record<string, BatchProgress>>;
  /** Parallel batches: the scripts of each whose run has not ended, and whether one failed. */
  trackers: Readonly<Record<string, BatchTracker>>;
  /** Sequential batches: the script each one runs now. */
  batchCurrentScript: Readonly<Record<string, string>>;
  /**
   * The scripts each batch this page started marked running. They leave the
   * running state when the batch is refused, when their own run ends, or when
   * the batch has ended and the core no longer runs them.
   */
  batchClaims: Readonly<Record<string, BatchClaim>>;
  /** Runs the user asked to stop: the line their console ends with once they have ended. */
  stopNotes: Readonly<Record<string, string>>;
}

/**
 * One event of output, as it came: a script's standard output or error, or a
 * batch's output. Standard output may leave `stream` out, so that its event's
 * own payload is kept as the piece (a run prints up to millions of lines, and
 * an object more per line is that much more for the collector).
 */
export type OutputPiece =
  | { stream?: "stdout"; scriptId: string; data: string }
  | { stream: "stderr"; scriptId: string; data: string }
  | { stream: "batch"; batchId: string; data: string };

export type ExecutionAction =
  | { type: "listed"; ids: string[] }
  | { type: "output"; pieces: OutputPiece[] }
  | { type: "stdout"; scriptId: string; data: string }
  | { type: "stderr"; scriptId: string; data: string }
  /** Output of a run that has ended, named by its id: it goes with that run, wherever its console shows it. */
  | { type: "lateOutput"; stream: "stdout" | "stderr"; scriptId: string; executionId: string; data: string }
  | { type: "started"; started: ExecutionStarted; now: number }
  /** The code and type of the script a run started elsewhere (at `startedAt`) ran. */
  | { type: "startedScript"; scriptId: string; startedAt: number; code: string; scriptType: string }
  | { type: "done"; done: ExecutionDone; now: number }
  | { type: "batchStdout"; batchId: string; data: string }
  | { type: "batchProgress"; progress: BatchProgress; now: number }
  | { type: "markRunning"; scriptId: string; scriptName: string; code: string; inputSnapshot: string; scriptType: string; now: number }
  | { type: "markBatchRunning"; batchId: string; name: string; mode: string; items: BatchItemRef[]; now: number }
  | { type: "markStopped"; scriptId: string; now: number }
  | { type: "stopRequested"; scriptId: string; note: string }
  | { type: "batchRefused"; batchId: string; now: number }
  | { type: "batchSettled"; batchId: string; running: string[]; now: number }
  | { type: "showScriptConsole"; scriptId: string; scriptName: string; code: string; scriptType: string; now: number }
  | { type: "clearConsole"; key: string }
  | { type: "appendConsole"; key: string; text: string }
  | { type: "setActiveJobId"; jobId: string | null }
  | { type: "closeJob"; jobId: string };

export const BROWSER_WAIT_MARKER = "__DOVEX_BROWSER_WAIT__";
const RERUN_SEPARATOR = "\n--- re-run ---\n\n";

export const initialExecutionData: ExecutionData = {
  runningScripts: new Set(),
  awaitingBrowserClose: new Set(),
  consoleSegments: {},
  consoleRuns: {},
  jobs: [],
  activeJobId: null,
  batchProgress: {},
  trackers: {},
  batchCurrentScript: {},
  batchClaims: {},
  stopNotes: {},
};

export const batchConsoleKey = (batchId: string) => `batch-${batchId}`;

/** The console key of a job: its script id, or "batch-" and the batch id. */
export const jobConsoleKey = (job: ExecutionJob) => (job.isBatch ? batchConsoleKey(job.scriptId) : job.scriptId);

function appendText(
  segments: Readonly<Record<string, ConsoleSegment[]>>,
  key: string,
  text: string | readonly string[],
  openLine?: OpenLine,
) {
  const texts = typeof text === "string" ? [text] : text;
  const list = segments[key] ?? [];
  const last = list[list.length - 1];
  const output = (last?.type === "text" ? last.output : ConsoleOutput.empty()).appendAll(texts);
  const segment: ConsoleSegment = openLine ? { type: "text", output, openLine } : { type: "text", output };
  const next = last?.type === "text" ? [...list.slice(0, -1), segment] : [...list, segment];
  return { ...segments, [key]: next };
}

function openLineOf(segments: Readonly<Record<string, ConsoleSegment[]>>, key: string): OpenLine | undefined {
  const last = segments[key]?.at(-1);
  return last?.type === "text" ? last.openLine : undefined;
}

// A console that already shows a run gets the separator, in a segment of its
// own (see ConsoleRun); otherwise it starts empty.
function startConsole(segments: Readonly<Record<string, ConsoleSegment[]>>, key: string) {
  const list = segments[key] ?? [];
  if (list.length === 0) return { ...segments, [key]: [] };
  return { ...segments, [key]: [...list, textSegment(ConsoleOutput.empty().append(RERUN_SEPARATOR))] };
}

const textSegment = (output: ConsoleOutput): ConsoleSegment => ({ type: "text", output });

/**
 * A script's console gets a new run part: from its next segment on (a
 * console that shows nothing starts over with it alone). Called after the
 * segments that begin the part were added.
 */
function addConsoleRun(state: ExecutionData, key: string, executionId: string | null, start: number): ExecutionData {
  const earlier = start === 0 ? [] : (state.consoleRuns[key] ?? []);
  return { ...state, consoleRuns: { ...state.consoleRuns, [key]: [...earlier, { executionId, start }] } };
}

/**
 * A run of the script has started (as the core tells every start): the part
 * its page began for it gets its id; a run no page began (a sequential
 * batch's) gets a part of its own, since its output goes to this console too.
 */
function nameConsoleRun(state: ExecutionData, key: string, executionId: string): ExecutionData {
  const runs = state.consoleRuns[key] ?? [];
  const last = runs.at(-1);
  if (last?.executionId === executionId) return state;
  if (last && last.executionId === null) {
    return { ...state, consoleRuns: { ...state.consoleRuns, [key]: [...runs.slice(0, -1), { ...last, executionId }] } };
  }
  const list = state.consoleSegments[key];
  if (!list || list.length === 0) return addConsoleRun(state, key, executionId, 0);
  const next = { ...state, consoleSegments: { ...state.consoleSegments, [key]: [...list, textSegment(ConsoleOutput.empty())] } };
  return addConsoleRun(next, key, executionId, list.length);
}

/**
 * Where a stream's next text begins in its console: on a line of its own, within
 * the line it left open, or after a carriage return that may start that line again.
 */
export type LinePosition = "start" | "within" | "afterReturn";

/**
 * The standard-error text as the console shows it, and whether it held the
 * browser-wait marker. Every line it starts is marked, also each start again
 * after a carriage return, so a rewritten line keeps its mark.
 */
export function stderrText(data: string, from: LinePosition = "start"): { text: string; browserWait: boolean } {
  const pieces = data.split("\n");
  const shown: string[] = [];
  pieces.forEach((piece, at) => {
    if (piece.includes(BROWSER_WAIT_MARKER)) return;
    if (at === pieces.length - 1 && piece === "") {
      shown.push("");
      return;
    }
    const marked = piece.replace(/\r(?=[^\r])/g, "\r[ERR] ");
    const starts =
      at > 0 || from === "start" || (from === "afterReturn" && piece !== "" && !piece.startsWith("\r"));
    shown.push(starts ? `[ERR] ${marked}` : marked);
  });
  return { text: shown.join("\n"), browserWait: shown.length !== pieces.length };
}

const streamOf = (piece: OutputPiece) => piece.stream ?? "stdout";
const consoleKeyOf = (piece: OutputPiece) => (piece.stream === "batch" ? batchConsoleKey(piece.batchId) : piece.scriptId);

/**
 * Output events applied together: the same state as applying them one by one,
 * but each console gets one new version for all its new texts. A line a
 * stream left open goes on with that stream's next text; another stream's
 * text starts below it, so two streams never share a line.
 */
function applyOutput(state: ExecutionData, pieces: readonly OutputPiece[]): ExecutionData {
  const added = new Map<string, { texts: string[]; openLine: OpenLine | undefined }>();
  let awaitingBrowserClose = state.awaitingBrowserClose;
  for (const piece of pieces) {
    if (piece.data === "") continue;
    const key = consoleKeyOf(piece);
    const stream = streamOf(piece);
    let entry = added.get(key);
    if (!entry) {
      entry = { texts: [], openLine: openLineOf(state.consoleSegments, key) };
      added.set(key, entry);
    }
    const open = entry.openLine;
    if (open && open.stream !== stream) entry.texts.push("\n");
    let text = piece.data;
    if (piece.stream === "stderr") {
      const from: LinePosition = open?.stream !== "stderr" ? "start" : open.returned ? "afterReturn" : "within";
      const shown = stderrText(piece.data, from);
      if (shown.browserWait) awaitingBrowserClose = withId(awaitingBrowserClose, piece.scriptId);
      text = shown.text;
    }
    if (text !== "") entry.texts.push(text);
    entry.openLine = piece.data.endsWith("\n") ? undefined : { stream, returned: piece.data.endsWith("\r") };
  }
  let consoleSegments = state.consoleSegments;
  for (const [key, { texts, openLine }] of added) {
    if (texts.length > 0 || openLine !== openLineOf(consoleSegments, key)) {
      consoleSegments = appendText(consoleSegments, key, texts, openLine);
    }
  }
  return { ...state, awaitingBrowserClose, consoleSegments };
}

function withoutKey<T>(record: Readonly<Record<string, T>>, key: string): Readonly<Record<string, T>> {
  if (!(key in record)) return record;
  const rest = { ...record };
  delete rest[key];
  return rest;
}

// Whether text after the segment starts a line of its own.
function endsLine(segment: ConsoleSegment | undefined): boolean {
  return segment?.type !== "text" || segment.output.tail === "" || segment.output.tail.endsWith("\n");
}

// A line of its own after whatever the run printed last.
function appendNote(segments: Readonly<Record<string, ConsoleSegment[]>>, key: string, note: string) {
  return appendText(segments, key, `${endsLine(segments[key]?.at(-1)) ? "" : "\n"}${note}\n`);
}

/**
 * Output of a run that has ended: at the end of the console when the run is
 * the console's newest, else at the end of that run's part, on a line of its
 * own; nowhere when the console no longer shows the run (it was cleared or
 * closed since), nor in another run's part.
 */
function applyLateOutput(state: ExecutionData, action: Extract<ExecutionAction, { type: "lateOutput" }>): ExecutionData {
  const { scriptId: key, executionId, stream, data } = action;
  const runs = state.consoleRuns[key] ?? [];
  const at = runs.findIndex((run) => run.executionId === executionId);
  if (at === -1 || data === "") return state;
  if (at === runs.length - 1) {
    return applyOutput(state, [stream === "stderr" ? { stream, scriptId: key, data } : { scriptId: key, data }]);
  }
  const start = (runs[at] as ConsoleRun).start;
  const end = (runs[at + 1] as ConsoleRun).start;
  const list = state.consoleSegments[key] ?? [];
  const last = end > start ? list[end - 1] : undefined;
  const shown = stream === "stderr" ? stderrText(data).text : data;
  const text = `${endsLine(last) ? "" : "\n"}${shown}`;
  if (last?.type === "text") {
    const segments = list.map((segment, index) => (index === end - 1 ? textSegment(last.output.append(text)) : segment));
    return { ...state, consoleSegments: { ...state.consoleSegments, [key]: segments } };
  }
  const segments = [...list.slice(0, end), textSegment(ConsoleOutput.empty().append(text)), ...list.slice(end)];
  const shifted = runs.map((run, index) => (index > at ? { ...run, start: run.start + 1 } : run));
  return {
    ...state,
    consoleSegments: { ...state.consoleSegments, [key]: segments },
    consoleRuns: { ...state.consoleRuns, [key]: shifted },
  };
}

function parseFileChanges(text: string | null | undefined): FolderChanges[] {
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? (parsed as FolderChanges[]) : [];
  } catch {
    return [];
  }
}

function finishJobs(jobs: ExecutionJob[], matches: (job: ExecutionJob) => boolean, status: JobStatus, now: number) {
  if (!jobs.some((job) => job.status === "running" && matches(job))) return jobs;
  return jobs.map((job) => (job.status === "running" && matches(job) ? { ...job, status, finishedAt: now } : job));
}

/** A script's own run took over or ended: no batch answers for it any more. */
function releaseClaims(claims: Readonly<Record<string, BatchClaim>>, scriptId: string) {
  if (!Object.values(claims).some((claim) => claim.scriptIds.has(scriptId))) return claims;
  return Object.fromEntries(
    Object.entries(claims).map(([batchId, claim]) => [batchId, { ...claim, scriptIds: withoutId(claim.scriptIds, scriptId) }]),
  );
}

/**
 * Ends what a batch left behind: its scripts that the core does not run (any
 * more) leave the running state, and a tab still running for one of them, a
 * start of a parallel batch that was never made, ends as an error.
 */
function releaseBatch(state: ExecutionData, batchId: string, stillRunning: ReadonlySet<string>, now: number): ExecutionData {
  const claim = state.batchClaims[batchId];
  if (!claim) return state;
  const batchClaims = { ...state.batchClaims };
  delete batchClaims[batchId];
  const ended = [...claim.scriptIds].filter((id) => !stillRunning.has(id));
  let { runningScripts, awaitingBrowserClose } = state;
  for (const id of ended) {
    runningScripts = withoutId(runningScripts, id);
    awaitingBrowserClose = withoutId(awaitingBrowserClose, id);
  }
  const jobs = finishJobs(state.jobs, (job) => !job.isBatch && ended.includes(job.scriptId), "error", now);
  return { ...state, batchClaims, runningScripts, awaitingBrowserClose, jobs };
}

function onDone(state: ExecutionData, done: ExecutionDone, now: number): ExecutionData {
  const { scriptId } = done;
  const succeeded = done.status === "success";
  let next: ExecutionData = {
    ...state,
    runningScripts: withoutId(state.runningScripts, scriptId),
    awaitingBrowserClose: withoutId(state.awaitingBrowserClose, scriptId),
    jobs: finishJobs(state.jobs, (job) => job.scriptId === scriptId && !job.isBatch, succeeded ? "success" : "error", now),
    batchClaims: releaseClaims(state.batchClaims, scriptId),
  };
  const note = state.stopNotes[scriptId];
  if (note !== undefined) {
    next = { ...next, stopNotes: withoutKey(state.stopNotes, scriptId), consoleSegments: appendNote(next.consoleSegments, scriptId, note) };
  }
  for (const [batchId, tracker] of Object.entries(state.trackers)) {
    if (!tracker.pending.has(scriptId)) continue;
    next = trackParallelEnd(next, batchId, tracker, scriptId, succeeded);
  }
  const changes = parseFileChanges(done.fileChanges);
  if (changes.length > 0) {
    const list = next.consoleSegments[scriptId] ?? [];
    next = { ...next, consoleSegments: { ...next.consoleSegments, [scriptId]: [...list, { type: "file_changes", data: changes }] } };
  }
  return next;
}

function trackParallelEnd(
  state: ExecutionData,
  batchId: string,
  tracker: BatchTracker,
  scriptId: string,
  succeeded: boolean,
): ExecutionData {
  const pending = withoutId(tracker.pending, scriptId);
  const failed = tracker.failed || !succeeded;
  const progress = state.batchProgress[batchId];
  if (pending.size === 0) {
    const trackers = { ...state.trackers };
    delete trackers[batchId];
    const finished = progress && { ...progress, status: failed ? "error" : "success", current: progress.total ?? 0 };
    return { ...state, trackers, batchProgress: finished ? { ...state.batchProgress, [batchId]: finished } : state.batchProgress };
  }
  const counted = progress && { ...progress, current: (progress.total ?? 0) - pending.size };
  return {
    ...state,
    trackers: { ...state.trackers, [batchId]: { pending, failed } },
    batchProgress: counted ? { ...state.batchProgress, [batchId]: counted } : state.batchProgress,
  };
}

function onBatchProgress(state: ExecutionData, progress: BatchProgress, now: number): ExecutionData {
  const { batchId } = progress;
  const next: ExecutionData = { ...state, batchProgress: { ...state.batchProgress, [batchId]: progress } };
  if (progress.mode === "parallel" && progress.scriptIds) {
    next.trackers = { ...next.trackers, [batchId]: { pending: new Set(progress.scriptIds), failed: false } };
  }
  const remembered = next.batchCurrentScript[batchId];
  const forget = () => {
    const current = { ...next.batchCurrentScript };
    delete current[batchId];
    return current;
  };
  if (progress.status === "running" && progress.scriptName) {
    const header = `\n━━━ [${progress.current}/${progress.total}] ${progress.scriptName} ━━━\n\n`;
    next.consoleSegments = appendText(next.consoleSegments, batchConsoleKey(batchId), header);
    if (remembered !== undefined) {
      next.runningScripts = withoutId(next.runningScripts, remembered);
      next.batchClaims = releaseClaims(next.batchClaims, remembered);
    }
    next.batchCurrentScript = progress.scriptId
      ? { ...next.batchCurrentScript, [batchId]: progress.scriptId }
      : forget();
  } else if (progress.status !== "running") {
    if (remembered !== undefined) next.runningScripts = withoutId(next.runningScripts, remembered);
    next.batchCurrentScript = forget();
    const status = progress.status === "success" ? "success" : "error";
    next.jobs = finishJobs(next.jobs, (job) => job.isBatch === true && job.scriptId === batchId, status, now);
  }
  return next;
}

function markRunning(state: ExecutionData, action: Extract<ExecutionAction, { type: "markRunning" }>): ExecutionData {
  const { scriptId, now } = action;
  const fields = {
    scriptName: action.scriptName,
    status: "running" as const,
    startedAt: now,
    finishedAt: null,
    code: action.code,
    inputSnapshot: action.inputSnapshot,
    scriptType: action.scriptType || "standard",
  };
  const existing = state.jobs.find((job) => job.scriptId === scriptId && !job.isBatch);
  const job: ExecutionJob = existing ? { ...existing, ...fields } : { id: `${scriptId}-${now}`, scriptId, ...fields };
  const next: ExecutionData = {
    ...state,
    runningScripts: withId(state.runningScripts, scriptId),
    batchClaims: releaseClaims(state.batchClaims, scriptId),
    stopNotes: withoutKey(state.stopNotes, scriptId),
    consoleSegments: startConsole(state.consoleSegments, scriptId),
    jobs: existing ? state.jobs.map((other) => (other === existing ? job : other)) : [...state.jobs, job],
    activeJobId: job.id,
  };
  return addConsoleRun(next, scriptId, null, state.consoleSegments[scriptId]?.length ?? 0);
}

/**
 * Whether a run was started outside the main window's pages: those mark their
 * own runs (markRunning, markBatchRunning) before the core starts them, and a
 * batch's runs are told by its progress.
 */
export function startedElsewhere(source: LaunchSource): boolean {
  return source !== "manual" && source !== "batch_internal";
}

/**
 * A run the runner window, a launch file or a schedule started: shown as one
 * of the window's own, in the script's tab, which starts again for it. Its
 * code and type come later (startedScript); the tab keeps no earlier run's.
 * Every run's console part learns its id.
 */
function onStarted(state: ExecutionData, started: ExecutionStarted, now: number): ExecutionData {
  const marked = !startedElsewhere(started.source)
    ? state
    : markRunning(state, {
        type: "markRunning",
        scriptId: started.scriptId,
        scriptName: started.scriptName,
        code: "",
        inputSnapshot: "",
        scriptType: "standard",
        now,
      });
  return nameConsoleRun(marked, started.scriptId, started.executionId);
}

function onStartedScript(state: ExecutionData, action: Extract<ExecutionAction, { type: "startedScript" }>): ExecutionData {
  const run = state.jobs.find((job) => !job.isBatch && job.scriptId === action.scriptId && job.startedAt === action.startedAt);
  if (!run) return state;
  const job = { ...run, code: action.code, scriptType: action.scriptType || "standard" };
  return { ...state, jobs: state.jobs.map((other) => (other === run ? job : other)) };
}

/**
 * Brings a script's console to the front, for a message about a run that did
 * not start (its code does not compile): a script without a tab gets one, as
 * a failed run.
 */
function showScriptConsole(
  state: ExecutionData,
  action: Extract<ExecutionAction, { type: "showScriptConsole" }>,
): ExecutionData {
  const existing = state.jobs.find((job) => job.scriptId === action.scriptId && !job.isBatch);
  if (existing) return { ...state, activeJobId: existing.id };
  const job: ExecutionJob = {
    id: `${action.scriptId}-${action.now}`,
    scriptId: action.scriptId,
    scriptName: action.scriptName,
    status: "error",
    startedAt: action.now,
    finishedAt: action.now,
    code: action.code,
    inputSnapshot: "",
    scriptType: action.scriptType || "standard",
  };
  return { ...state, jobs: [...state.jobs, job], activeJobId: job.id };
}

function markBatchRunning(state: ExecutionData, action: Extract<ExecutionAction, { type: "markBatchRunning" }>): ExecutionData {
  // Scripts that run already are their own runs' business, not the batch's.
  const claimed = new Set(action.items.map((item) => item.script_id).filter((id) => !state.runningScripts.has(id)));
  const next = markBatchItemsRunning(state, action);
  return { ...next, batchClaims: { ...next.batchClaims, [action.batchId]: { mode: action.mode, scriptIds: claimed } } };
}

function markBatchItemsRunning(state: ExecutionData, action: Extract<ExecutionAction, { type: "markBatchRunning" }>): ExecutionData {
  const { batchId, name, mode, items, now } = action;
  if (mode === "parallel" && items.length > 0) {
    return items.reduce(
      (next, item) =>
        markRunning(next, {
          type: "markRunning",
          scriptId: item.script_id,
          scriptName: `${name} / ${item.script_name || item.script_id}`,
          code: "",
          inputSnapshot: "",
          scriptType: "standard",
          now,
        }),
      state,
    );
  }
  let runningScripts = state.runningScripts;
  for (const item of items) runningScripts = withId(runningScripts, item.script_id);
  const fields = { scriptName: name, status: "running" as const, startedAt: now, finishedAt: null };
  const existing = state.jobs.find((job) => job.isBatch && job.scriptId === batchId);
  const job: ExecutionJob = existing
    ? { ...existing, ...fields }
    : { id: `batch-${batchId}-${now}`, scriptId: batchId, ...fields, code: "", inputSnapshot: "", scriptType: "standard", isBatch: true };
  return {
    ...state,
    runningScripts,
    consoleSegments: startConsole(state.consoleSegments, batchConsoleKey(batchId)),
    jobs: existing ? state.jobs.map((other) => (other === existing ? job : other)) : [...state.jobs, job],
    activeJobId: job.id,
  };
}

// The console shows nothing of its earlier runs any more; its newest run
// goes on in it.
function clearConsole(state: ExecutionData, key: string): ExecutionData {
  const newest = state.consoleRuns[key]?.at(-1);
  return {
    ...state,
    consoleSegments: { ...state.consoleSegments, [key]: [] },
    consoleRuns: newest ? { ...state.consoleRuns, [key]: [{ ...newest, start: 0 }] } : state.consoleRuns,
  };
}

function closeJob(state: ExecutionData, jobId: string): ExecutionData {
  const job = state.jobs.find((candidate) => candidate.id === jobId);
  if (!job) return state;
  const jobs = state.jobs.filter((other) => other !== job);
  const key = jobConsoleKey(job);
  const activeJobId = state.activeJobId === jobId ? (jobs[jobs.length - 1]?.id ?? null) : state.activeJobId;
  return {
    ...state,
    jobs,
    consoleSegments: withoutKey(state.consoleSegments, key),
    consoleRuns: withoutKey(state.consoleRuns, key),
    activeJobId,
  };
}

export function executionReducer(state: ExecutionData, action: ExecutionAction): ExecutionData {
  switch (action.type) {
    case "listed": {
      let runningScripts = state.runningScripts;
      for (const id of action.ids) runningScripts = withId(runningScripts, id);
      return runningScripts === state.runningScripts ? state : { ...state, runningScripts };
    }
    case "output":
      return applyOutput(state, action.pieces);
    case "stdout":
      return applyOutput(state, [{ scriptId: action.scriptId, data: action.data }]);
    case "stderr":
      return applyOutput(state, [{ stream: "stderr", scriptId: action.scriptId, data: action.data }]);
    case "lateOutput":
      return applyLateOutput(state, action);
    case "started":
      return onStarted(state, action.started, action.now);
    case "startedScript":
      return onStartedScript(state, action);
    case "done":
      return onDone(state, action.done, action.now);
    case "batchStdout":
      return applyOutput(state, [{ stream: "batch", batchId: action.batchId, data: action.data }]);
    case "batchProgress":
      return onBatchProgress(state, action.progress, action.now);
    case "markRunning":
      return markRunning(state, action);
    case "markBatchRunning":
      return markBatchRunning(state, action);
    case "markStopped":
      return {
        ...state,
        runningScripts: withoutId(state.runningScripts, action.scriptId),
        awaitingBrowserClose: withoutId(state.awaitingBrowserClose, action.scriptId),
        jobs: finishJobs(state.jobs, (job) => job.scriptId === action.scriptId && !job.isBatch, "error", action.now),
      };
    case "stopRequested":
      // A run that is not going (any more) gets no note.
      if (!state.runningScripts.has(action.scriptId)) return state;
      return { ...state, stopNotes: { ...state.stopNotes, [action.scriptId]: action.note } };
    case "batchRefused":
      // Nothing of the batch ran: its tab and every script it marked end.
      return releaseBatch(
        { ...state, jobs: finishJobs(state.jobs, (job) => job.isBatch === true && job.scriptId === action.batchId, "error", action.now) },
        action.batchId,
        new Set(),
        action.now,
      );
    case "batchSettled":
      return releaseBatch(state, action.batchId, new Set(action.running), action.now);
    case "showScriptConsole":
      return showScriptConsole(state, action);
    case "clearConsole":
      return clearConsole(state, action.key);
    case "appendConsole":
      return { ...state, consoleSegments: appendText(state.consoleSegments, action.key, action.text) };
    case "setActiveJobId":
      return { ...state, activeJobId: action.jobId };
    case "closeJob":
      return closeJob(state, action.jobId);
  }
}

/**
 * The console text of a list of segments: the text segments joined, file
 * changes left out. It builds the whole output: for copying, not per frame.
 */
export function consoleText(segments: readonly ConsoleSegment[] | undefined): string {
  return (segments ?? []).map((segment) => (segment.type === "text" ? segment.output.toString() : "")).join("");
}

/** Whether a list of segments holds any text. */
export function hasConsoleText(segments: readonly ConsoleSegment[] | undefined): boolean {
  return (segments ?? []).some((segment) => segment.type === "text" && segment.output.length > 0);
}
