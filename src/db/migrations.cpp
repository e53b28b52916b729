#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

#include "db/db_state.hpp"
#include "path_utils/path_utils.hpp"

namespace dovex::db {

namespace {

// How long opening the library waits for another program's writer.
constexpr int kBusyTimeoutMs = 5000;

constexpr std::string_view kCreateCoreTables = R"sql(
CREATE TABLE IF NOT EXISTS scripts (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT DEFAULT '',
  code TEXT NOT NULL,
  group_name TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS input_fields (
  id TEXT PRIMARY KEY,
  script_id TEXT NOT NULL REFERENCES scripts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  label TEXT NOT NULL,
  field_type TEXT NOT NULL,
  required INTEGER DEFAULT 0,
  options TEXT,
  sort_order INTEGER DEFAULT 0,
  timing TEXT DEFAULT 'preset',
  multiple INTEGER DEFAULT 0,
  last_value TEXT
);
CREATE TABLE IF NOT EXISTS execution_logs (
  id TEXT PRIMARY KEY,
  script_id TEXT NOT NULL REFERENCES scripts(id) ON DELETE CASCADE,
  started_at TEXT NOT NULL,
  finished_at TEXT,
  status TEXT NOT NULL,
  input_json TEXT,
  stdout TEXT,
  stderr TEXT
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

constexpr std::string_view kCreateBatchTables = R"sql(
CREATE TABLE IF NOT EXISTS batches (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS batch_items (
  id TEXT PRIMARY KEY,
  batch_id TEXT NOT NULL REFERENCES batches(id) ON DELETE CASCADE,
  script_id TEXT NOT NULL REFERENCES scripts(id) ON DELETE CASCADE,
  sort_order INTEGER DEFAULT 0
);
)sql";

constexpr std::string_view kCreateSchedules = R"sql(
CREATE TABLE IF NOT EXISTS schedules (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  script_id TEXT REFERENCES scripts(id) ON DELETE CASCADE,
  batch_id TEXT REFERENCES batches(id) ON DELETE CASCADE,
  trigger_type TEXT NOT NULL,
  cron_expr TEXT,
  interval_seconds INTEGER,
  enabled INTEGER NOT NULL DEFAULT 1,
  run_once_per_day INTEGER NOT NULL DEFAULT 0,
  catch_up INTEGER NOT NULL DEFAULT 0,
  startup_delay_sec INTEGER NOT NULL DEFAULT 10,
  last_run_at TEXT,
  last_status TEXT,
  next_run_at TEXT,
  run_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  CHECK ((script_id IS NOT NULL AND batch_id IS NULL) OR (script_id IS NULL AND batch_id IS NOT NULL)),
  CHECK ((trigger_type = 'cron' AND cron_expr IS NOT NULL) OR (trigger_type = 'startup') OR (trigger_type = 'interval' AND interval_seconds IS NOT NULL AND interval_seconds > 0))
);
CREATE INDEX IF NOT EXISTS idx_schedules_enabled_trigger ON schedules(enabled, trigger_type);
CREATE INDEX IF NOT EXISTS idx_schedules_next_run_at ON schedules(next_run_at) WHERE enabled = 1 AND next_run_at IS NOT NULL;
)sql";

constexpr std::string_view kCreateScheduleRuns = R"sql(
CREATE TABLE IF NOT EXISTS schedule_runs (
  id TEXT PRIMARY KEY,
  schedule_id TEXT NOT NULL REFERENCES schedules(id) ON DELETE CASCADE,
  started_at TEXT NOT NULL,
  finished_at TEXT,
  status TEXT NOT NULL,
  error_message TEXT,
  execution_log_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_schedule_runs_schedule_started ON schedule_runs(schedule_id, started_at DESC);
)sql";

constexpr std::string_view kCreatePendingPrompts = R"sql(
CREATE TABLE IF NOT EXISTS pending_prompts (
  id TEXT PRIMARY KEY,
  schedule_id TEXT NOT NULL REFERENCES schedules(id) ON DELETE CASCADE,
  script_id TEXT NOT NULL REFERENCES scripts(id) ON DELETE CASCADE,
  triggered_at TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_pending_prompts_pending_unique ON pending_prompts(schedule_id) WHERE status = 'pending';
CREATE INDEX IF NOT EXISTS idx_pending_prompts_status ON pending_prompts(status, triggered_at DESC);
)sql";

// A migration step adds columns (or tables) when its probe column is missing.
// Only the first column of a group is probed: the columns of one step were
// always added together.
struct ColumnStep {
  std::string_view table;
  std::string_view probe_column;
  std::string_view statements;
};

bool column_exists(Connection& conn, const ColumnStep& step) {
  // Prepared, never run: whether it prepares is the whole answer, and any
  // reason for failing to prepare counts as "missing".
  return conn.prepare(fmt::format("SELECT {} FROM {} LIMIT 0", step.probe_column, step.table))
      .has_value();
}

Status run_column_step(Connection& conn, const ColumnStep& step) {
  if (column_exists(conn, step)) return {};
  return conn.execute_batch(step.statements);
}

constexpr std::array<ColumnStep, 7> kInputFieldAndLogSteps{{
    {"scripts", "group_name", "ALTER TABLE scripts ADD COLUMN group_name TEXT;"},
    {"input_fields", "timing",
     "ALTER TABLE input_fields ADD COLUMN timing TEXT DEFAULT 'preset';"
     "ALTER TABLE input_fields ADD COLUMN multiple INTEGER DEFAULT 0;"
     "ALTER TABLE input_fields ADD COLUMN last_value TEXT;"},
    {"input_fields", "extensions", "ALTER TABLE input_fields ADD COLUMN extensions TEXT;"},
    {"input_fields", "min_val",
     "ALTER TABLE input_fields ADD COLUMN min_val REAL;"
     "ALTER TABLE input_fields ADD COLUMN max_val REAL;"
     "ALTER TABLE input_fields ADD COLUMN integer_only INTEGER DEFAULT 0;"
     "ALTER TABLE input_fields ADD COLUMN pattern TEXT;"},
    {"input_fields", "default_value", "ALTER TABLE input_fields ADD COLUMN default_value TEXT;"},
    {"input_fields", "allow_empty",
     "ALTER TABLE input_fields ADD COLUMN allow_empty INTEGER NOT NULL DEFAULT 0;"},
    {"execution_logs", "file_changes", "ALTER TABLE execution_logs ADD COLUMN file_changes TEXT;"},
}};

constexpr std::array<ColumnStep, 10> kScriptAndBatchSteps{{
    {"scripts", "favorite",
     "ALTER TABLE scripts ADD COLUMN favorite INTEGER DEFAULT 0;"
     "ALTER TABLE scripts ADD COLUMN execution_count INTEGER DEFAULT 0;"},
    {"scripts", "last_status",
     "ALTER TABLE scripts ADD COLUMN last_status TEXT;"
     "ALTER TABLE scripts ADD COLUMN last_executed_at TEXT;"},
    // Scripts made before origins existed are their own origin.
    {"scripts", "origin_id",
     "ALTER TABLE scripts ADD COLUMN origin_id TEXT;"
     "UPDATE scripts SET origin_id = id WHERE origin_id IS NULL;"},
    {"batches", "mode", "ALTER TABLE batches ADD COLUMN mode TEXT DEFAULT 'sequential';"},
    {"batches", "group_name", "ALTER TABLE batches ADD COLUMN group_name TEXT;"},
    {"batches", "execution_count",
     "ALTER TABLE batches ADD COLUMN execution_count INTEGER NOT NULL DEFAULT 0;"},
    // The custom order starts as "most recently updated first", ties by id.
    {"scripts", "sort_order",
     "ALTER TABLE scripts ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;"
     "UPDATE scripts SET sort_order = (SELECT COUNT(*) FROM scripts s2 WHERE s2.updated_at > "
     "scripts.updated_at OR (s2.updated_at = scripts.updated_at AND s2.id < scripts.id));"},
    {"scripts", "script_type",
     "ALTER TABLE scripts ADD COLUMN script_type TEXT DEFAULT 'standard';"},
    {"scripts", "browser_channel",
     "ALTER TABLE scripts ADD COLUMN browser_channel TEXT DEFAULT 'chrome';"},
    {"scripts", "browser_keep_open",
     "ALTER TABLE scripts ADD COLUMN browser_keep_open INTEGER NOT NULL DEFAULT 0;"},
}};

constexpr ColumnStep kLogScheduleStep{"execution_logs", "schedule_id",
                                      "ALTER TABLE execution_logs ADD COLUMN schedule_id TEXT;"};
constexpr ColumnStep kPromptModeStep{
    "schedules", "runtime_prompt_mode",
    "ALTER TABLE schedules ADD COLUMN runtime_prompt_mode TEXT NOT NULL DEFAULT 'queue';"};

// Long histories: a script's logs newest first, the runs left "running", and
// a script's fields are each found without reading whole tables.
constexpr std::string_view kCreateHistoryIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_execution_logs_script_started ON execution_logs(script_id, started_at);
CREATE INDEX IF NOT EXISTS idx_execution_logs_running ON execution_logs(status) WHERE status = 'running';
CREATE INDEX IF NOT EXISTS idx_input_fields_script ON input_fields(script_id);
)sql";

// Whether a one-time step's flag in the settings is set. Any answer but the
// text "1" (no row, another value, a number, a failed read) means the step
// has not been done.
bool flag_is_set(Statement& flag) {
  if (!flag.bind({})) return false;
  auto has_row = flag.step();
  if (!has_row || !*has_row) return false;
  RowReader row = flag.row();
  std::string value = row.text(0);
  return row.ok() && value == "1";
}

struct StoredPathRow {
  std::string id;
  std::optional<std::string> last_value;
  std::optional<std::string> default_value;
};

// Brings stored file and directory values into their normalised form once.
// A row that cannot be read (a value that is not text) is left as it is, as
// every reader skips such rows; a row that cannot be written fails the
// migration, so the flag is never set over values left behind.
Status normalize_stored_paths(Connection& conn) {
  auto flag = conn.prepare("SELECT value FROM settings WHERE key = 'path_normalized'");
  if (!flag) return fail(flag.error());
  if (flag_is_set(*flag)) return {};

  auto select = conn.prepare(
      "SELECT id, last_value, default_value FROM input_fields WHERE field_type IN ('file', "
      "'directory')");
  if (!select) return fail(select.error());
  auto rows = select->collect({}, [](RowReader& r) -> Result<std::optional<StoredPathRow>> {
    StoredPathRow row;
    row.id = r.text(0);
    row.last_value = r.opt_text(1);
    row.default_value = r.opt_text(2);
    if (!r.ok()) return std::nullopt;
    return row;
  });
  if (!rows) return fail(rows.error());

  auto update =
      conn.prepare("UPDATE input_fields SET last_value = ?1, default_value = ?2 WHERE id = ?3");
  if (!update) return fail(update.error());
  auto normalized = [](const std::optional<std::string>& value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return paths::normalize_path_value(*value);
  };
  for (const std::optional<StoredPathRow>& row : *rows) {
    if (!row) continue;
    auto last = normalized(row->last_value);
    auto def = normalized(row->default_value);
    if (auto done = update->run({last, def, row->id}); !done) return done;
  }
  return conn.execute(
      "INSERT INTO settings (key, value) VALUES ('path_normalized', '1') ON CONFLICT(key) DO "
      "UPDATE SET value = '1'");
}

// A firing that waited for the user's input was once counted as a run when it
// fired, and its time became the schedule's last run. Such firings that never
// ran (still waiting, or dismissed) are taken out of the count once, and a
// last run that was one of them becomes the newest run that started. The
// flag, not the layout version, keeps it once: a file an older program opened
// again must not lose the same firings twice.
Status uncount_waiting_firings(Connection& conn) {
  auto flag = conn.prepare("SELECT value FROM settings WHERE key = 'schedule_waits_uncounted'");
  if (!flag) return fail(flag.error());
  if (flag_is_set(*flag)) return {};
  if (auto done = conn.execute(R"sql(
UPDATE schedules SET
  run_count = MAX(run_count - (SELECT COUNT(*) FROM schedule_runs r
    WHERE r.schedule_id = schedules.id AND r.status = 'prompt_pending'), 0),
  last_run_at = CASE WHEN last_run_at IN (SELECT r.started_at FROM schedule_runs r
      WHERE r.schedule_id = schedules.id AND r.status = 'prompt_pending')
    THEN (SELECT r.started_at FROM schedule_runs r WHERE r.schedule_id = schedules.id
      AND r.status NOT IN ('prompt_pending', 'skipped_busy') ORDER BY r.started_at DESC LIMIT 1)
    ELSE last_run_at END
WHERE id IN (SELECT schedule_id FROM schedule_runs WHERE status = 'prompt_pending'))sql");
      !done) {
    return done;
  }
  return conn.execute(
      "INSERT INTO settings (key, value) VALUES ('schedule_waits_uncounted', '1') "
      "ON CONFLICT(key) DO UPDATE SET value = '1'");
}

// The layout this program makes, kept in the file's user_version once every
// step below has run on it. A file already at it is opened without preparing
// the steps again, which would otherwise be most of the cost of opening.
// Raise it with every step added below.
constexpr std::int64_t kLayoutVersion = 2;

// The file's user_version; 0 (SQLite's own start) for a file from before it
// was kept, and for one that cannot be read, whose steps then run.
std::int64_t layout_version(Connection& conn) {
  auto version = conn.prepare("PRAGMA user_version");
  if (!version) return 0;
  auto has_row = version->step();
  if (!has_row || !*has_row) return 0;
  RowReader row = version->row();
  const std::int64_t value = row.i64(0);
  return row.ok() ? value : 0;
}

Status migrate(Connection& conn) {
  if (auto s = conn.execute_batch(kCreateCoreTables); !s) return s;
  for (const ColumnStep& step : kInputFieldAndLogSteps) {
    if (auto s = run_column_step(conn, step); !s) return s;
  }
  if (auto s = conn.execute_batch(kCreateBatchTables); !s) return s;
  if (auto s = normalize_stored_paths(conn); !s) return s;
  for (const ColumnStep& step : kScriptAndBatchSteps) {
    if (auto s = run_column_step(conn, step); !s) return s;
  }
  if (auto s = conn.execute_batch(kCreateSchedules); !s) return s;
  if (auto s = run_column_step(conn, kLogScheduleStep); !s) return s;
  if (auto s = conn.execute_batch(kCreateScheduleRuns); !s) return s;
  if (auto s = conn.execute_batch(kCreatePendingPrompts); !s) return s;
  if (auto s = run_column_step(conn, kPromptModeStep); !s) return s;
  if (auto s = conn.execute_batch(kCreateHistoryIndexes); !s) return s;
  if (auto s = uncount_waiting_firings(conn); !s) return s;
  return conn.execute_batch(fmt::format("PRAGMA user_version = {};", kLayoutVersion));
}

// Turning a new file to the write-ahead log answers "locked" at once, without
// the busy time-out, while another program opening the same new library
// does the same: tried again for as long as the time-out would wait.
Status use_write_ahead_log(Connection& conn) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    Status set = conn.execute_batch("PRAGMA journal_mode=WAL");
    const int code = sqlite3_errcode(conn.raw()) & 0xff;
    if (set || (code != SQLITE_BUSY && code != SQLITE_LOCKED) ||
        std::chrono::steady_clock::now() >= deadline) {
      return set;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

Result<DbHandle> init_db(const std::filesystem::path& path) {
  auto conn = Connection::open(path);
  if (!conn) return fail(conn.error());
  if (auto s = conn->set_busy_timeout(kBusyTimeoutMs); !s) return fail(s.error());
  if (auto s = use_write_ahead_log(*conn); !s) return fail(s.error());
  // A page cache of 32 MiB (SQLite keeps 2 MiB by default) holds a library of
  // thousands of scripts, so listing it again reads no page from the file.
  if (auto s = conn->execute_batch("PRAGMA foreign_keys=ON; PRAGMA cache_size=-32768;"); !s) {
    return fail(s.error());
  }
  auto state = std::make_shared<DbState>(std::move(*conn));
  auto migrated = state->with_connection([](Connection& c) -> Status {
    if (layout_version(c) == kLayoutVersion) return {};
    return c.transaction([&] { return migrate(c); });
  });
  if (!migrated) return fail(migrated.error());
  // Checkpoints are SQLite's own (inside the commits) until the program's
  // start has answered and asks for them in the background: that thread's
  // connection reads the schema as the start does, and slowed it.
  return state;
}

}  // namespace dovex::db
