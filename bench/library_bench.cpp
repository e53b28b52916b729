// How the library list and a script's history scale: list_scripts over 10,000
// scripts beside SQLite reading the same rows itself, and a run and its
// history list with from 10 to 500,000 logs in the file. Built as dovex_bench;
// not run by the tests.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "commands/dispatcher.hpp"
#include "commands/shared_states.hpp"
#include "counting_app.hpp"
#include "db/db_state.hpp"
#include "db/scripts.hpp"
#include "json/write.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kLibrarySize = 10'000;
constexpr int kLogsPerScript = 50;  // what the pruning keeps

using dovex::bench::CountingApp;

// The files are built once per process, in a folder removed at its end.
const fs::path& bench_dir() {
  static const struct Dir {
    fs::path path = fs::temp_directory_path() / fmt::format("dovex-bench-library-{}", getpid());
    Dir() { fs::create_directories(path); }
    ~Dir() { fs::remove_all(path); }
  } dir;
  return dir.path;
}

// The engine's own connection, for building fixtures and for the anchor.
class RawDb {
 public:
  explicit RawDb(const fs::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open");
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(text);
    }
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    return stmt;
  }
  static void step_done(sqlite3_stmt* stmt) {
    if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error("insert failed");
    sqlite3_reset(stmt);
  }

 private:
  sqlite3* db_ = nullptr;
};

// A script of about 1 KB, with the quotes and line ends a real one has.
std::string script_code(int n) {
  std::string code = fmt::format("# Script {} of the library\nimport os\nimport sys\n\n", n);
  for (int line = 0; line < 12; ++line) {
    code += fmt::format("print(\"step {}: \", os.getcwd(), sys.argv[1:], 'done')\n", line);
  }
  return code;
}

// `count` scripts named "s<n>" (the first one `first_id`), in 40 categories
// and some without one.
void add_scripts(RawDb& raw, int count, const std::string& first_id = "s0") {
  sqlite3_stmt* insert = raw.prepare(
      "INSERT INTO scripts (id, origin_id, name, description, code, group_name, created_at, "
      "updated_at, favorite, execution_count, last_status, last_executed_at, sort_order) "
      "VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, ?8, ?9, ?6, ?10)");
  for (int n = 0; n < count; ++n) {
    const std::string id = n == 0 ? first_id : fmt::format("s{}", n);
    const std::string name = fmt::format("Report \"{}\" for the team", n);
    const std::string description =
        fmt::format("Collects the figures of week {} into a table", n % 52);
    const std::string code = script_code(n);
    const std::string group = fmt::format("Category {}", n % 40);
    const std::string time = fmt::format("2026-{:02}-{:02}T10:{:02}:{:02}+00:00", 1 + n % 12,
                                         1 + n % 28, n % 60, (n / 60) % 60);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, description.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, code.c_str(), -1, SQLITE_TRANSIENT);
    if (n % 10 == 0) {
      sqlite3_bind_null(insert, 5);
    } else {
      sqlite3_bind_text(insert, 5, group.c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_bind_text(insert, 6, time.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 7, n % 7 == 0);
    sqlite3_bind_int(insert, 8, n % 100);
    sqlite3_bind_text(insert, 9, n % 3 == 0 ? "error" : "success", -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 10, n);
    RawDb::step_done(insert);
  }
  sqlite3_finalize(insert);
}

// A migrated database file holding what `fill` adds in one transaction; built
// once per name.
fs::path database_file(const std::string& name, const std::function<void(RawDb&)>& fill) {
  static std::map<std::string, fs::path> built;
  if (auto found = built.find(name); found != built.end()) return found->second;
  const fs::path file = bench_dir() / (name + ".db");
  {
    auto db = dovex::db::init_db(file);
    if (!db) throw std::runtime_error(db.error());
  }
  RawDb raw(file);
  raw.exec("BEGIN");
  fill(raw);
  raw.exec("COMMIT");
  built.emplace(name, file);
  return file;
}

fs::path library_file() {
  return database_file("library", [](RawDb& raw) { add_scripts(raw, kLibrarySize); });
}

// `logs` logs in all: the measured script "bench" has the newest it would
// keep, the others belong to other scripts of up to 50 logs each, as pruning
// leaves them.
fs::path history_file(long logs) {
  return database_file(fmt::format("history-{}", logs), [logs](RawDb& raw) {
    const long scripts = (logs + kLogsPerScript - 1) / kLogsPerScript;
    add_scripts(raw, static_cast<int>(scripts), "bench");
    raw.exec("UPDATE scripts SET code = 'pass' WHERE id = 'bench'");
    sqlite3_stmt* insert = raw.prepare(
        "INSERT INTO execution_logs (id, script_id, started_at, finished_at, status, input_json, "
        "stdout, stderr) VALUES (?1, ?2, ?3, ?3, 'success', '{}', ?4, '')");
    const std::string output = "step 0: /home/user ['a'] done\nstep 1: /home/user ['a'] done\n";
    for (long n = 0; n < logs; ++n) {
      const long script = n / kLogsPerScript;
      const std::string id = fmt::format("log-{}", n);
      const std::string script_id = script == 0 ? "bench" : fmt::format("s{}", script);
      const std::string time = fmt::format("2026-01-01T{:02}:{:02}:{:02}.{:06}+00:00",
                                           n / 3600 % 24, n / 60 % 60, n % 60, n);
      sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, script_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, time.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, output.c_str(), -1, SQLITE_STATIC);
      RawDb::step_done(insert);
    }
    sqlite3_finalize(insert);
  });
}

// The program's core over a copy of a fixture file, as a host holds it.
struct Core {
  fs::path file;
  CountingApp app;
  dovex::commands::Dispatcher dispatcher{dovex::commands::build_command_table()};
  long runs = 0;

  explicit Core(const fs::path& fixture)
      : file(bench_dir() / fmt::format("core-{}.db", fixture.stem().string())) {
    fs::copy_file(fixture, file, fs::copy_options::overwrite_existing);
    auto db = dovex::db::init_db(file);
    if (!db) throw std::runtime_error(db.error());
    dovex::commands::register_shared_states(app.states(), *db);
  }
  ~Core() {
    dovex::commands::shut_down_shared_states(app.states());
    fs::remove(file);
    fs::remove(fs::path(file.string() + "-wal"));
    fs::remove(fs::path(file.string() + "-shm"));
  }

  // The answer line, written as the headless host writes it.
  std::string answer_text(std::string_view command, const json& args) {
    std::promise<dovex::commands::CallAnswer> answered;
    dispatcher.dispatch(
        command, dovex::commands::Payload(args), app,
        [&](dovex::commands::CallAnswer answer) { answered.set_value(std::move(answer)); });
    auto answer = answered.get_future().get();
    if (!answer) throw std::runtime_error(answer.error());
    return std::move(*answer).framed(R"({"id":1,"ok":true,"value":)", "}");
  }

  void run_once(const std::string& script_id) {
    auto answer = dispatcher.call(
        "execute_script",
        dovex::commands::Payload(json{{"scriptId", script_id}, {"inputs", json::object()}}), app);
    if (!answer) throw std::runtime_error(answer.error());
    app.wait_for_runs(++runs);
    // The job leaves the table just after its end event.
    while (!dispatcher.call("get_running_scripts", dovex::commands::Payload(json::object()), app)
                ->empty()) {
      std::this_thread::yield();
    }
  }
};

void BM_ListScripts(benchmark::State& state) {
  Core core(library_file());
  std::size_t bytes = 0;
  for (auto _ : state) bytes = core.answer_text("list_scripts", json::object()).size();
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ListScripts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same list with the connection's cache emptied before each, as a run's
// end leaves it: every page read again from the file (the system's cache).
void BM_ListScriptsAfterRun(benchmark::State& state) {
  Core core(library_file());
  auto db = core.app.states().find<dovex::db::DbState>();
  for (auto _ : state) {
    state.PauseTiming();
    dovex::db::release_cached_pages(*db);
    state.ResumeTiming();
    benchmark::DoNotOptimize(core.answer_text("list_scripts", json::object()));
  }
}
BENCHMARK(BM_ListScriptsAfterRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// The text alone, on this thread: the reading and writing without the worker.
void BM_SelectScriptsJson(benchmark::State& state) {
  Core core(library_file());
  auto db = core.app.states().find<dovex::db::DbState>();
  for (auto _ : state) benchmark::DoNotOptimize(dovex::db::select_scripts_json(*db));
}
BENCHMARK(BM_SelectScriptsJson)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same list made as before: a record per row, a JSON value per record.
void BM_ListScriptsAsValues(benchmark::State& state) {
  Core core(library_file());
  auto db = core.app.states().find<dovex::db::DbState>();
  for (auto _ : state) {
    auto scripts = dovex::db::select_scripts(*db);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& script : *scripts) list.push_back(dovex::db::to_json(script));
    benchmark::DoNotOptimize(dovex::json::compact_text(list));
  }
}
BENCHMARK(BM_ListScriptsAsValues)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: SQLite's own `SELECT *` over the same file, every column of
// every row read as the engine hands it out. /1 in the list's order; /2 with
// the page cache the program's connection has (the default holds 2 MiB).
void BM_SqliteSelectAll(benchmark::State& state) {
  RawDb raw(library_file());
  if (state.range(0) == 2) raw.exec("PRAGMA cache_size=-32768");
  std::size_t bytes = 0;
  const char* sql = state.range(0) == 1
                        ? "SELECT * FROM scripts ORDER BY group_name, updated_at DESC"
                        : "SELECT * FROM scripts";
  for (auto _ : state) {
    sqlite3_stmt* stmt = raw.prepare(sql);
    const int columns = sqlite3_column_count(stmt);
    bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int col = 0; col < columns; ++col) {
        if (sqlite3_column_type(stmt, col) == SQLITE_INTEGER) {
          bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, col) & 1);
        } else {
          benchmark::DoNotOptimize(sqlite3_column_text(stmt, col));
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
        }
      }
    }
    sqlite3_finalize(stmt);
  }
  state.counters["text_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_SqliteSelectAll)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sqlite3 program itself printing the whole table (to /dev/null), start
// included.
void BM_SqliteShellSelectAll(benchmark::State& state) {
  const std::string command =
      fmt::format("sqlite3 '{}' 'SELECT * FROM scripts' > /dev/null", library_file().string());
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sqlite3 failed (is it installed?)");
      break;
    }
  }
}
BENCHMARK(BM_SqliteShellSelectAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExecuteScriptWithLogs(benchmark::State& state) {
  Core core(history_file(state.range(0)));
  for (auto _ : state) core.run_once("bench");
}
BENCHMARK(BM_ExecuteScriptWithLogs)
    ->Arg(10)
    ->Arg(1'000)
    ->Arg(50'000)
    ->Arg(500'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GetExecutionLogs(benchmark::State& state) {
  Core core(history_file(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state)
    bytes = core.answer_text("get_execution_logs", {{"scriptId", "bench"}}).size();
  state.counters["answer_KB"] = static_cast<double>(bytes) / 1e3;
}
BENCHMARK(BM_GetExecutionLogs)
    ->Arg(10)
    ->Arg(1'000)
    ->Arg(50'000)
    ->Arg(500'000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
