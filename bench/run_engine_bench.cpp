// How fast a run's output travels from the Python child to the pages, and
// what a run through execute_script costs over starting the bare interpreter.
// Built as dovex_bench; not run by the tests.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/shared_states.hpp"
#include "counting_app.hpp"
#include "db/db_state.hpp"
#include "execution/output_buffer.hpp"
#include "execution/output_reader.hpp"
#include "execution/run_engine.hpp"
#include "platform/process.hpp"
#include "platform/run_groups.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using dovex::bench::CountingApp;

struct Fixture {
  fs::path dir = fs::temp_directory_path() / "dovex-bench";
  CountingApp app;
  dovex::commands::Dispatcher dispatcher{dovex::commands::build_command_table()};
  std::string script_id;
  long runs = 0;

  explicit Fixture(const std::string& code) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto db = dovex::db::init_db(dir / "dovex.db");
    dovex::commands::register_shared_states(app.states(), *db);
    auto created = dispatcher.call(
        "create_script",
        dovex::commands::Payload(
            json{{"req", {{"name", "bench"}, {"description", ""}, {"code", code}}}}),
        app);
    script_id = (*created)["id"];
  }
  ~Fixture() { fs::remove_all(dir); }

  void run_once() {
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

void BM_OutputLines(benchmark::State& state) {
  const long count = state.range(0);
  Fixture fixture("import sys\nw = sys.stdout.write\nfor i in range(" + std::to_string(count) +
                  "): w('line %d of the output\\n' % i)\n");
  for (auto _ : state) fixture.run_once();
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(fixture.app.lines()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OutputLines)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One line of 40 MB without a line feed, through a whole run: the child
// writes it, the reader cuts it into capped lines, each becomes an event and
// the stored output keeps its head and tail.
void BM_LongLineRun(benchmark::State& state) {
  const long bytes = state.range(0);
  Fixture fixture("import sys\nsys.stdout.write('x' * " + std::to_string(bytes) + ")\n");
  for (auto _ : state) fixture.run_once();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_LongLineRun)->Arg(40'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same line through the reader alone: a shell child writes it into the
// pipe, and the reader cuts it into pieces of at most 1 MiB.
void BM_LongLineReader(benchmark::State& state) {
  const long bytes = state.range(0);
  const std::string writer = "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' x";
  long pieces = 0;
  for (auto _ : state) {
    auto child = dovex::platform::spawn_with_pipes({.program = "/bin/sh", .args = {"-c", writer}});
    if (!child) throw std::runtime_error(child.error());
    const dovex::platform::ChildExitWatch exit(child->pid);
    dovex::execution::read_output_lines(child->stdout_read.get(), exit,
                                        dovex::execution::kOutputGraceAfterExit,
                                        [&](std::string_view, bool) { ++pieces; });
    dovex::platform::reap(child->pid);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  state.counters["pieces"] = static_cast<double>(pieces) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LongLineReader)
    ->Arg(10'000'000)
    ->Arg(40'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ExecuteScriptEmpty(benchmark::State& state) {
  Fixture fixture("pass\n");
  for (auto _ : state) fixture.run_once();
}
BENCHMARK(BM_ExecuteScriptEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();

// The interpreter of the runs started on an empty file with posix_spawn and
// waited for: the floor that a run cannot go below.
class BareInterpreter {
 public:
  BareInterpreter()
      : python_(dovex::execution::interpreter_path(fs::read_symlink("/proc/self/exe").parent_path())
                    .string()),
        script_((fs::temp_directory_path() / "dovex-bench-empty.py").string()) {
    std::ofstream(script_) << "pass\n";
  }
  ~BareInterpreter() { fs::remove(script_); }
  BareInterpreter(const BareInterpreter&) = delete;
  BareInterpreter& operator=(const BareInterpreter&) = delete;

  void run_once() {
    char* argv[] = {python_.data(), script_.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, python_.c_str(), nullptr, nullptr, argv, environ) != 0) {
      throw std::runtime_error("cannot start " + python_);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }

 private:
  std::string python_;
  std::string script_;
};

void BM_BareInterpreter(benchmark::State& state) {
  BareInterpreter bare;
  for (auto _ : state) bare.run_once();
}
BENCHMARK(BM_BareInterpreter)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A run of `pass` through execute_script and the bare interpreter in turn
// (each goes first every other time), so that both meet the same load on a
// shared machine: `ratio` is the run's median over the interpreter's.
void BM_RunOverBareInterpreter(benchmark::State& state) {
  Fixture fixture("pass\n");
  BareInterpreter bare;
  std::vector<double> runs;
  std::vector<double> bares;
  const auto timed = [](auto&& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  for (auto _ : state) {
    if (runs.size() % 2 == 0) {
      runs.push_back(timed([&] { fixture.run_once(); }));
      bares.push_back(timed([&] { bare.run_once(); }));
    } else {
      bares.push_back(timed([&] { bare.run_once(); }));
      runs.push_back(timed([&] { fixture.run_once(); }));
    }
  }
  state.counters["run_ms"] = median(runs);
  state.counters["bare_ms"] = median(bares);
  state.counters["ratio"] = median(runs) / median(bares);
}
BENCHMARK(BM_RunOverBareInterpreter)->Unit(benchmark::kMillisecond)->UseRealTime();

// A run's output kept for its log as a flood prints it: 20 MB in lines of 100
// bytes, a flush (as a read of the pipe hands its lines on) every `lines`
// lines, with the spool on a file in the temporary folder (`spool:1`) or
// none (`spool:0`). The CPU time is the spool's cost beside the buffer's own;
// `written_per_printed` counts the bytes given to write calls (/proc/self/io).
void BM_OutputSpool(benchmark::State& state) {
  const bool spool = state.range(0) != 0;
  const auto lines_per_flush = static_cast<std::size_t>(state.range(1));
  const fs::path dir = fs::temp_directory_path() / "dovex-bench-spool";
  fs::create_directories(dir);
  const auto written = [] {
    std::ifstream io("/proc/self/io");
    for (std::string line; std::getline(io, line);) {
      if (line.starts_with("wchar: ")) return std::stod(line.substr(7));
    }
    return 0.0;
  };
  std::string line(99, 'x');
  line += '\n';
  constexpr std::size_t kLines = 200'000;
  double printed = 0;
  double wrote = 0;
  for (auto _ : state) {
    dovex::execution::OutputBuffer buffer;
    if (spool) buffer.spool_to(dir / "stdout");
    const double before = written();
    for (std::size_t i = 0; i < kLines; ++i) {
      std::snprintf(line.data(), 11, "%010zu", i);
      line[10] = ' ';
      buffer.append(line);
      if ((i + 1) % lines_per_flush == 0) buffer.flush_spool();
    }
    buffer.flush_spool();
    wrote += written() - before;
    printed += static_cast<double>(kLines * line.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(printed));
  state.counters["written_per_printed"] = wrote / printed;
  fs::remove_all(dir);
}
BENCHMARK(BM_OutputSpool)
    ->ArgNames({"spool", "lines"})
    ->ArgsProduct({{0, 1}, {1, 40, 400}})
    ->Unit(benchmark::kMillisecond);

// Making a child that execs /bin/true, until the call that makes it returns
// (the child is collected outside the timing): 0, the system's posix_spawn;
// 1, spawn_with_pipes; 2, spawn_with_pipes tied to the program (the child
// lists its group with the watcher before its exec). The second argument is
// the MiB of heap this process has written first: a copy of the program's
// pages would cost more with it, a child sharing them would not.
void BM_Spawn(benchmark::State& state) {
  const auto kind = state.range(0);
  std::vector<char> heap(static_cast<std::size_t>(state.range(1)) << 20, 1);
  benchmark::DoNotOptimize(heap.data());
  dovex::platform::start_group_watcher();
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (kind == 0) {
      if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        throw std::runtime_error("cannot start /bin/true");
      }
    } else {
      auto child =
          dovex::platform::spawn_with_pipes({.program = program, .tied_to_program = kind == 2});
      if (!child) throw std::runtime_error(child.error());
      pid = child->pid;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    (void)dovex::platform::wait_for_exit(pid);
    if (kind == 2) dovex::platform::release_group(pid);
    dovex::platform::reap(pid);
  }
}
BENCHMARK(BM_Spawn)
    ->ArgsProduct({{0, 1, 2}, {0, 1024}})
    ->ArgNames({"kind", "heap_mib"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
