// The real core for browser tests: dovex-headless as a child process, spoken
// to in JSON lines (one request per line in, answers and events out).

import { execFileSync, spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const repoRoot = fileURLToPath(new URL("../..", import.meta.url));
export const headlessProgram =
  process.env.DOVEX_HEADLESS ?? path.join(repoRoot, "build", "dovex-headless");

export interface CoreAnswer {
  ok: boolean;
  value?: unknown;
  error?: string;
}

export interface CoreEvent {
  event: string;
  window: string | null;
  payload: unknown;
}

export class HeadlessCore {
  readonly home: string;
  private readonly child: ChildProcessWithoutNullStreams;
  private nextId = 1;
  private readonly waiting = new Map<number, { cmd: string; resolve: (answer: CoreAnswer) => void }>();
  private readonly eventHandlers: Array<(event: CoreEvent) => void> = [];
  readonly events: CoreEvent[] = [];
  /** The commands answered so far, in the order their answers came. */
  readonly answered: string[] = [];
  private stderr = "";

  // `environment` adds variables, such as the DOVEX_* build settings a test replaces.
  constructor(environment: Record<string, string> = {}) {
    this.home = mkdtempSync(path.join(tmpdir(), "dovex-e2e-"));
    this.child = spawn(headlessProgram, [], {
      env: {
        PATH: process.env.PATH ?? "/usr/bin:/bin",
        HOME: path.join(this.home, "home"),
        XDG_DATA_HOME: path.join(this.home, "data"),
        XDG_CONFIG_HOME: path.join(this.home, "config"),
        TMPDIR: tmpdir(),
        ...environment,
      },
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.child.stderr.on("data", (chunk: Buffer) => (this.stderr += chunk.toString()));
    createInterface({ input: this.child.stdout }).on("line", (line) => this.receive(line));
  }

  private receive(line: string): void {
    const message = JSON.parse(line) as Record<string, unknown>;
    if ("event" in message) {
      const event = message as unknown as CoreEvent;
      this.events.push(event);
      for (const handler of this.eventHandlers) handler(event);
      return;
    }
    const request = this.waiting.get(message.id as number);
    if (!request) return;
    this.waiting.delete(message.id as number);
    this.answered.push(request.cmd);
    request.resolve(message as unknown as CoreAnswer);
  }

  // One request as a window would make it; answers {ok, value} or {ok, error}.
  request(cmd: string, args: unknown = {}, window = "main"): Promise<CoreAnswer> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      // A page may still call while the test ends and the core is being stopped.
      if (this.child.exitCode !== null || this.child.stdin.writableEnded) {
        reject(new Error(`dovex-headless has ended: ${this.stderr}`));
        return;
      }
      this.waiting.set(id, { cmd, resolve });
      this.child.stdin.write(`${JSON.stringify({ id, window, cmd, args })}\n`);
    });
  }

  // The value of a request that must succeed.
  async call<T = unknown>(cmd: string, args: unknown = {}): Promise<T> {
    const answer = await this.request(cmd, args);
    if (!answer.ok) throw new Error(`${cmd} failed: ${answer.error}`);
    return answer.value as T;
  }

  /** How many requests of this command wait for their answer. */
  pending(cmd: string): number {
    return [...this.waiting.values()].filter((request) => request.cmd === cmd).length;
  }

  onEvent(handler: (event: CoreEvent) => void): void {
    this.eventHandlers.push(handler);
  }

  async stop(): Promise<void> {
    const ended = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.stdin.end();
    await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 5000))]);
    if (this.child.exitCode === null) this.child.kill("SIGKILL");
    rmSync(this.home, { recursive: true, force: true });
  }
}

/** The one database file the core made under its home, for tests that seed or read it directly. */
export function databaseOf(core: HeadlessCore): string {
  const found: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (name.endsWith(".db")) found.push(full);
    }
  };
  walk(core.home);
  if (found.length !== 1) throw new Error(`expected one database, found ${found.join(", ")}`);
  return found[0] as string;
}

/** A switched-off schedule of the script, every morning at nine, unless `changes` say otherwise; answers its id. */
export async function makeSchedule(
  core: HeadlessCore,
  script: { id: string },
  name: string,
  changes: { enabled?: boolean; runtime_prompt_mode?: "popup" | "queue" } = {},
): Promise<string> {
  const created = await core.call<{ id: string } | string>("create_schedule", {
    req: {
      name,
      script_id: script.id,
      batch_id: null,
      trigger_type: "cron",
      cron_expr: "0 9 * * *",
      interval_seconds: null,
      enabled: false,
      run_once_per_day: false,
      catch_up: false,
      startup_delay_sec: null,
      runtime_prompt_mode: "popup",
      ...changes,
    },
  });
  return typeof created === "string" ? created : created.id;
}

/** A prompt the schedule left for the user, as the scheduler writes it. */
export function addPendingPrompt(core: HeadlessCore, scheduleId: string, script: { id: string }, id: string): void {
  const now = new Date().toISOString();
  execFileSync("sqlite3", [
    databaseOf(core),
    `INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, updated_at) VALUES ('${id}', '${scheduleId}', '${script.id}', '${now}', 'pending', '${now}');`,
  ]);
}

/** A pending prompt `id` of a new schedule of the script. */
export async function pendingPrompt(core: HeadlessCore, script: { id: string }, id: string): Promise<void> {
  addPendingPrompt(core, await makeSchedule(core, script, `Every morning ${id}`), script, id);
}
