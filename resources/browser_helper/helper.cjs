'use strict';
// Drives the browser of one browser script for the dovex_browser client.
//
// The client starts this helper as its own child and speaks to it in JSON
// lines over the helper's standard input and output; no port is opened. Each
// request names an object (by the handle this helper gave for it), a member of
// it (Playwright's JavaScript name) and its arguments; the answer is the
// member's value. Values that are not plain data travel as handles.
//
// Requests (client to helper):
//   {"id", "op": "launch", "executable", "profile", "tmpdir", "options",
//       "closed_list", "starts_list"}: a persistent context in the profile
//       folder (its first page too); without "profile", a browser of its own
//       (chromium.launch). The browsers closed on the script's request are
//       listed in closed_list, the browsers started (and the folder of each
//       one's single-instance socket) in starts_list.
//   {"id", "op": "devices"}: playwright-core's device descriptions
//   {"id", "op": "request"}, {"id", "op": "selectors"}: playwright-core's
//       request (for API requests) and selectors, as handles
//   {"id", "op": "call", "target", "name", "args", "defer"}
//   {"id", "op": "await", "promise"}   {"id", "op": "drop", "promise"}
//   {"id", "op": "wait_closed"}        {"id", "op": "close"}
//   {"op": "release", "handles"}
//   {"callback_reply", "value"} or {"callback_reply", "error"}
// Messages (helper to client):
//   {"id", "result"} or {"id", "error": {"name", "message"[, "unshipped"]}}
//   {"callback", "call", "args"}: a client function called by the browser side
//
// The client closes its browsers ("close") before its script's process ends.
// The helper ends when its input ends, closing the browsers first if the
// client could not (its process died).

const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const { useCodeCache } = require('./code_cache.cjs');

// ---- the browser stays in the run's process group ----
//
// Playwright starts the browser as the leader of a process group of its own.
// The browser must stay in the group of the run that started it, so that
// ending the run (which ends its group) ends the browser too. The browser's
// start is therefore made without a new group, and Playwright's signal to
// "the browser's group" is sent to the browser itself.
const browserPids = new Set();
let browserExecutable = null;

const spawn = childProcess.spawn;
childProcess.spawn = function spawnInRunGroup(command, args, options) {
  const ours = browserExecutable !== null && command === browserExecutable;
  const child = spawn.call(this, command, args, ours ? { ...options, detached: false } : options);
  if (ours && child.pid) {
    browserPids.add(child.pid);
    const profile = profileArgument(args);
    noteStart({ pid: child.pid, profile });
    watchSocket(child, profile);
  }
  return child;
};

const kill = process.kill;
process.kill = function killBrowserOfRun(pid, signal) {
  const target = typeof pid === 'number' && pid < 0 && browserPids.has(-pid) ? -pid : pid;
  return kill.call(process, target, signal);
};

// ---- the run's list of the browsers started ----
//
// A JSON line when a browser program is started (its process and its profile
// folder, which Playwright names on its command line), one once it listens
// on its single-instance socket (below), and another once its launch has
// answered. The list is in the run's record, outside the run's folder. The
// run's browser watch reads there that a browser which ended before its
// launch answered failed to start (the script reports that itself; the user
// did not close it), and the run's end the socket folders that browsers
// ended outright left in their temporary folder.
let startsList = null;

function profileArgument(args) {
  const prefix = '--user-data-dir=';
  const given = (Array.isArray(args) ? args : []).find(
    (arg) => typeof arg === 'string' && arg.startsWith(prefix),
  );
  return given === undefined ? '' : path.resolve(given.slice(prefix.length));
}

function noteStart(record) {
  noteLine(JSON.stringify(record));
}

function noteLine(line) {
  if (startsList === null) return;
  try {
    fs.appendFileSync(startsList, `${line}\n`);
  } catch (error) {
    process.stderr.write(`dovex browser helper: ${startsList} could not be written: ${error.message}\n`);
  }
}

// ---- the browser's single-instance socket ----
//
// A browser ended outright (a cancelled run) leaves the folder of its
// single-instance socket in its temporary folder, and the run's end removes
// only a folder noted here: the one the browser's profile names while the
// browser listens on the socket in it, as the kernel shows it (the profile
// is in the run's folder, where the script writes too), with which folder it
// is and the cookie beside the socket.
const socketWatches = new Map();  // browser process -> {profile, timer} until noted
const kSocketLookInterval = 100;

// The names of the Unix sockets the process listens on.
function socketsOf(pid) {
  let table;
  let fds;
  try {
    table = fs.readFileSync('/proc/net/unix', 'utf8');
    fds = fs.readdirSync(`/proc/${pid}/fd`);
  } catch {
    return new Set();
  }
  const held = new Set();
  for (const fd of fds) {
    try {
      const socket = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (socket !== null) held.add(socket[1]);
    } catch {
      // closed meanwhile
    }
  }
  // "Num RefCount Protocol Flags Type St Inode Path", the path last.
  const names = new Set();
  for (const line of table.split('\n')) {
    const fields = line.trim().split(' ').filter((field) => field !== '');
    if (fields.length >= 8 && held.has(fields[6])) names.add(fields.slice(7).join(' '));
  }
  return names;
}

// The line that notes the browser's socket folder; null until it listens there.
function socketLine(pid, profile) {
  let socket;
  try {
    socket = fs.readlinkSync(path.join(profile, 'SingletonSocket'));
  } catch {
    return null;
  }
  if (!path.isAbsolute(socket) || path.basename(socket) !== 'SingletonSocket') return null;
  if (!socketsOf(pid).has(socket)) return null;
  const folder = path.dirname(socket);
  try {
    const status = fs.lstatSync(folder, { bigint: true });
    if (!status.isDirectory()) return null;
    const cookie = fs.readlinkSync(path.join(folder, 'SingletonCookie'));
    // Device and inode as the exact integers they are.
    return `{"pid":${pid},"socket":${JSON.stringify(folder)},` +
      `"socketId":{"device":${status.dev},"inode":${status.ino}},"cookie":${JSON.stringify(cookie)}}`;
  } catch {
    return null;
  }
}

function endSocketWatch(pid) {
  const watch = socketWatches.get(pid);
  if (watch === undefined) return;
  clearInterval(watch.timer);
  socketWatches.delete(pid);
}

function noteSocket(pid) {
  const watch = socketWatches.get(pid);
  if (watch === undefined) return;
  const line = socketLine(pid, watch.profile);
  if (line === null) return;
  noteLine(line);
  endSocketWatch(pid);
}

// Looks for the socket from the browser's start until it is noted or the
// browser ends, so that a run cancelled before the launch answers finds it too.
function watchSocket(child, profile) {
  if (startsList === null || profile === '') return;
  const pid = child.pid;
  const timer = setInterval(() => noteSocket(pid), kSocketLookInterval);
  timer.unref();
  socketWatches.set(pid, { profile, timer });
  child.once('exit', () => endSocketWatch(pid));
}

// playwright-core compiles with the code the build kept for it, when it can.
useCodeCache(path.join(__dirname, 'playwright-core.codecache'));
const { chromium, devices, request: apiRequest, selectors } = require('playwright-core');

// ---- handles ----

// Each value sent gets a handle of its own, even when the same object was sent
// before: the client releases a handle when its last reference to it goes, so
// a handle is never given out again after the client may have released it.
const objects = new Map(); // handle -> object
let nextHandle = 1;

function handleFor(value) {
  const handle = nextHandle++;
  objects.set(handle, value);
  return handle;
}

function isPlainObject(value) {
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

function kindOf(value) {
  const constructor = value && value.constructor;
  return constructor && typeof constructor.name === 'string' && constructor.name ? constructor.name : 'Object';
}

// A value as the client reads it.
function toWire(value) {
  if (value === undefined || value === null) return null;
  switch (typeof value) {
    case 'string':
    case 'boolean':
      return value;
    case 'number':
      return Number.isFinite(value) ? value : { $number: String(value) };
    case 'bigint':
      return { $number: value.toString() };
    default:
      break;
  }
  if (Buffer.isBuffer(value)) return { $bytes: value.toString('base64') };
  if (Array.isArray(value)) return value.map(toWire);
  if (value instanceof Date) return { $date: value.toISOString() };
  if (typeof value === 'object' && isPlainObject(value)) {
    const plain = {};
    for (const [key, member] of Object.entries(value)) plain[key] = toWire(member);
    return plain;
  }
  return { $handle: handleFor(value), kind: kindOf(value) };
}

// A page function the client gave as text: Playwright sends a function's
// text to the page to be called there, so only its text matters.
function pageFunction(source) {
  const stands = function pageFunction() {};
  stands.toString = () => source;
  return stands;
}

// A value the client sent.
function fromWire(value) {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map(fromWire);
  if ('$handle' in value) {
    const target = objects.get(value.$handle);
    if (target === undefined) throw new Error('The object was released and cannot be used any more');
    return target;
  }
  if ('$bytes' in value) return Buffer.from(value.$bytes, 'base64');
  if ('$regex' in value) return new RegExp(value.$regex, value.flags || '');
  if ('$callback' in value) return callbackFor(value.$callback);
  if ('$function' in value) return pageFunction(value.$function);
  if ('$number' in value) return Number(value.$number);
  const plain = {};
  for (const [key, member] of Object.entries(value)) plain[key] = fromWire(member);
  return plain;
}

// ---- output ----

function send(message) {
  process.stdout.write(JSON.stringify(message) + '\n');
}

// Playwright's advice to download its ffmpeg does not apply to this build,
// which ships none: the script is told what it cannot do instead, whichever
// call asked for video (a new page, or a persistent context's first page).
// "unshipped" names the missing part, so that the client does not take the
// failure of a launch that asked for video for a browser that did not start.
const missingFfmpeg = /Executable doesn't exist at \S*ffmpeg/;

function errorText(error) {
  if (error instanceof Error && missingFfmpeg.test(error.message)) {
    const call = error.message.split(':')[0];
    return {
      name: error.name || 'Error',
      message: `${call}: recording video (record_video_dir) needs ffmpeg, which this build does not ship`,
      unshipped: 'ffmpeg',
    };
  }
  if (error instanceof Error) return { name: error.name || 'Error', message: error.message };
  return { name: 'Error', message: String(error) };
}

// ---- functions of the client ----
//
// A function the script handed over (an event handler, a predicate) runs in
// the client; calling it here asks the client and resolves with its answer.

const callbacks = new Map(); // callback id -> function
const owedCallbacks = new Map(); // call number -> {resolve, reject}
let nextCallbackCall = 1;

function callbackFor(id) {
  let callback = callbacks.get(id);
  if (callback === undefined) {
    callback = (...args) =>
      new Promise((resolve, reject) => {
        const call = nextCallbackCall++;
        owedCallbacks.set(call, { resolve, reject });
        send({ callback: id, call, args: args.map(toWire) });
      });
    callbacks.set(id, callback);
  }
  return callback;
}

function answerCallback(message) {
  const owed = owedCallbacks.get(message.callback_reply);
  if (owed === undefined) return;
  owedCallbacks.delete(message.callback_reply);
  if (message.error !== undefined) owed.reject(new Error(message.error));
  else owed.resolve(fromWire(message.value));
}

// ---- requests ----

// What is open: the browsers and persistent contexts launched, each until it
// closes. The first persistent context is the one open_browser() waits on.
const open = new Set();
let contextClosed = null; // resolves when that context has gone
const deferred = new Map(); // promise id -> promise of a settled {value} or {error}
let nextPromise = 1;

// The browser's environment: the helper's (or the one the script gave), but
// with the temporary folder the script had. The helper's own is the
// program's folder inside the run's folder (for Playwright's files), a path
// that may be too long for the browser's sockets. The browser leaves folders
// of its own in its temporary folder (org.chromium.Chromium.*, when it is
// ended outright): never in the run's folder, where they would be taken for
// files the script saved, even when the script pointed its own temporary
// folder there; the folder that holds the run's folder takes them then, as
// it does for every other script.
function browserEnvironment(tmpdir, given) {
  const env = given ? { ...given } : { ...process.env };
  if (!given) {
    if (typeof tmpdir === 'string' && tmpdir !== '') env.TMPDIR = tmpdir;
    else delete env.TMPDIR;
  }
  const run = runFolder();
  if (run !== null && typeof env.TMPDIR === 'string' && env.TMPDIR !== '') {
    const folder = path.resolve(env.TMPDIR);
    if (folder === run || folder.startsWith(run + path.sep)) env.TMPDIR = path.dirname(run);
  }
  return env;
}

// The run's folder, which holds the helper's own temporary folder; none
// outside a run (no profile folder given).
function runFolder() {
  const own = process.env.TMPDIR;
  if (!process.env.DOVEX_BROWSER_PROFILE || typeof own !== 'string' || own === '') return null;
  return path.dirname(path.resolve(own));
}

// The browser's process of each launched browser or persistent context.
const processOf = new Map();
// Where the run's browser watch reads which browsers the script closed itself
// (a process id a line): their exit ends nothing. None outside a run.
let closedList = null;

function track(launched, closeEvent, pid) {
  open.add(launched);
  if (pid !== undefined) processOf.set(launched, pid);
  launched.once(closeEvent, () => {
    open.delete(launched);
    processOf.delete(launched);
  });
}

// A browser or persistent context whose launch has answered.
function launched(what, closeEvent, pid) {
  if (pid !== undefined) {
    // Listening by now: noted before the launch is told, if the watch has not yet.
    noteSocket(pid);
    noteStart({ pid, started: true });
  }
  track(what, closeEvent, pid);
}

// Lists the process of a browser before it is closed on the script's request.
function closingOnRequest(launched) {
  const pid = processOf.get(launched);
  if (pid === undefined || closedList === null) return;
  try {
    fs.appendFileSync(closedList, `${pid}\n`);
  } catch (error) {
    process.stderr.write(`dovex browser helper: ${closedList} could not be written: ${error.message}\n`);
  }
}

async function launch(request) {
  if (closing !== null) throw new Error('The browser helper is ending');
  browserExecutable = request.executable;
  if (typeof request.closed_list === 'string') closedList = request.closed_list;
  if (typeof request.starts_list === 'string') startsList = request.starts_list;
  const started = new Set(browserPids);
  const pidStarted = () => [...browserPids].find((pid) => !started.has(pid));
  const given = fromWire(request.options || {});
  const options = {
    ...given,
    executablePath: request.executable,
    env: browserEnvironment(request.tmpdir, given.env),
    // The run ends the helper by closing its input, or ends the whole group.
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
  };
  if (typeof request.profile !== 'string') {
    const browser = await chromium.launch(options);
    launched(browser, 'disconnected', pidStarted());
    return { browser: toWire(browser) };
  }
  const context = await chromium.launchPersistentContext(request.profile, options);
  launched(context, 'close', pidStarted());
  if (contextClosed === null) contextClosed = new Promise((resolve) => context.once('close', resolve));
  const page = context.pages()[0] || (await context.newPage());
  return { context: toWire(context), page: toWire(page) };
}

async function call(request) {
  const target = objects.get(request.target);
  if (target === undefined) throw new Error('The object was released and cannot be used any more');
  const name = request.name;
  if (typeof name !== 'string' || name === '' || name.startsWith('_') || name === 'constructor') {
    throw Object.assign(new Error(`${kindOf(target)} has no member named '${name}'`), { name: 'AttributeError' });
  }
  const member = target[name];
  if (member === undefined) {
    throw Object.assign(new Error(`${kindOf(target)} has no member named '${name}'`), { name: 'AttributeError' });
  }
  const args = fromWire(request.args || []);
  if (name === 'close' && open.has(target)) closingOnRequest(target);
  if (typeof member !== 'function') {
    if (args.length) throw new Error(`${kindOf(target)}.${name} is not a method`);
    return member;
  }
  return member.apply(target, args);
}

// Starts a call whose answer is awaited later (an event the script expects
// while it acts), and answers at once with the id to await it by.
async function defer(request) {
  const started = call(request);
  const id = nextPromise++;
  deferred.set(
    id,
    started.then(
      (value) => ({ value }),
      (error) => ({ error }),
    ),
  );
  // Give the waiter the turns it needs to start listening before the client
  // goes on with the action that fires the event.
  await new Promise((resolve) => setImmediate(resolve));
  return { $promise: id };
}

async function awaitDeferred(request) {
  const settled = deferred.get(request.promise);
  if (settled === undefined) throw new Error('Nothing is awaited under this id');
  deferred.delete(request.promise);
  const outcome = await settled;
  if ('error' in outcome) throw outcome.error;
  return outcome.value;
}

async function serve(request) {
  switch (request.op) {
    case 'launch':
      return launch(request);
    case 'call':
      if (request.defer) return defer(request);
      return toWire(await call(request));
    case 'await':
      return toWire(await awaitDeferred(request));
    case 'drop':
      deferred.delete(request.promise);
      return null;
    case 'devices':
      return toWire(devices);
    case 'request':
      return toWire(apiRequest);
    case 'selectors':
      return toWire(selectors);
    case 'wait_closed':
      if (contextClosed !== null) await contextClosed;
      return null;
    case 'close':
      await closeBrowser();
      return null;
    default:
      throw new Error(`Unknown request '${request.op}'`);
  }
}

function receive(line) {
  if (line.trim() === '') return;
  let message;
  try {
    message = JSON.parse(line);
  } catch (error) {
    process.stderr.write(`dovex browser helper: a request that is not JSON was ignored: ${error.message}\n`);
    return;
  }
  if (message.callback_reply !== undefined) {
    answerCallback(message);
    return;
  }
  if (message.op === 'release') {
    for (const handle of message.handles || []) objects.delete(handle);
    return;
  }
  Promise.resolve()
    .then(() => serve(message))
    .then(
      (result) => send({ id: message.id, result: result === undefined ? null : result }),
      (error) => send({ id: message.id, error: errorText(error) }),
    );
}

// ---- the end ----

// The process group of a process, from /proc/<pid>/stat ("pid (name) state
// ppid pgrp ..."; the name may hold spaces, so fields count from the last ')').
function processGroup(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[2]);
  } catch {
    return null;
  }
}

let ending = false;
let closing = null;

// Closes every browser still open (once), waiting at most ten seconds for
// them to go.
function closeBrowser() {
  if (closing === null) {
    for (const launched of open) closingOnRequest(launched);
    closing = closeOrEnd([...open]);
  }
  return closing;
}

async function closeOrEnd(launched) {
  if (launched.length === 0) return;
  const closed = Promise.all(launched.map((one) => one.close().catch(() => {}))).then(() => true);
  const late = new Promise((resolve) => setTimeout(() => resolve(false), 10000).unref());
  if (await Promise.race([closed, late])) return;
  // A browser that does not close in time is ended, if the pid still names a
  // process of the run's group (and so not a later process given that pid).
  const group = processGroup('self');
  for (const pid of browserPids) {
    if (group === null || processGroup(pid) !== group) continue;
    try {
      kill.call(process, pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

// The input has ended: the client is done, or its process has died.
async function end() {
  if (ending) return;
  ending = true;
  for (const owed of owedCallbacks.values()) owed.reject(new Error('The script has ended'));
  await closeBrowser();
  process.exit(0);
}

// A promise nobody awaits any more (an expected event the script stopped
// waiting for) must not end the helper.
process.on('unhandledRejection', () => {});
process.stdout.on('error', () => end());
const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on('line', receive);
input.on('close', () => end());
