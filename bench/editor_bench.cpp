// How long a completion takes through get_completions once the language
// server is warm: the request line, Jedi's work in the server, the reply line
// and the command around them. Its anchor, Jedi inside the interpreter (the
// floor), is timed in the same run: bench/jedi_inprocess.py, kept running
// beside the bench, times one completion after each of the server's, so a
// busy moment of the machine weighs on both alike.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/shared_states.hpp"
#include "db/db_state.hpp"
#include "editor/python_child.hpp"
#include "platform/pipe_io.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;

class QuietApp : public dovex::app::AppHandle {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&,
            const std::optional<std::string>&) override {}
  void notify(const std::string&, const std::string&) override {}
  void refresh_tray_badge() override {}
  void open_runner_window() override {}
  dovex::Status set_window_alpha(std::string_view, std::uint8_t) override {
    return dovex::fail("Window not found");
  }
  std::string clipboard_text() override { return {}; }
  dovex::Result<fs::path> resource_dir() const override {
    return fs::read_symlink("/proc/self/exe").parent_path();
  }
  dovex::app::StateRegistry& states() override { return states_; }

 private:
  dovex::app::StateRegistry states_;
};

std::string sample_script() {
  std::ifstream in(fs::path(DOVEX_BENCH_DIR) / "completion_sample.py");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

dovex::platform::Deadline soon() {
  return std::chrono::steady_clock::now() + std::chrono::seconds(60);
}

// jedi_inprocess.py answering "go" with the milliseconds of one completion
// inside its own interpreter.
class InProcessJedi {
 public:
  static std::unique_ptr<InProcessJedi> start(dovex::app::AppHandle& app) {
    auto interpreter = dovex::editor::editor_interpreter(app);
    if (!interpreter) return nullptr;
    auto child = dovex::platform::spawn_with_pipes(
        {.program = interpreter->string(),
         .args = {(fs::path(DOVEX_BENCH_DIR) / "jedi_inprocess.py").string(), "--serve"},
         .input = dovex::platform::ChildStream::Pipe,
         .output = dovex::platform::ChildStream::Pipe,
         .errors = dovex::platform::ChildStream::Null});
    if (!child) return nullptr;
    return std::unique_ptr<InProcessJedi>(new InProcessJedi(std::move(*child)));
  }
  ~InProcessJedi() {
    in_.reset();  // the end of its input ends it
    (void)dovex::platform::wait_for_exit(pid_);
    dovex::platform::reap(pid_);
  }
  // Milliseconds of one completion; negative when it did not answer.
  double complete() {
    if (!dovex::platform::write_all(in_.get(), "go\n", soon())) return -1;
    auto line = out_.read_line(soon());
    if (!line || line->empty()) return -1;
    return std::stod(*line);
  }

 private:
  explicit InProcessJedi(dovex::platform::ChildProcess child)
      : pid_(child.pid), in_(std::move(child.stdin_write)), out_(std::move(child.stdout_read)) {}
  pid_t pid_;
  dovex::platform::UniqueFd in_;
  dovex::platform::LineReader out_;
};

// One program with its language server, warm, kept for every repetition:
// what is measured is a completion in a server that has answered before, as
// in an editor being typed in, not the first completions of a new server.
struct WarmServer {
  fs::path dir = fs::temp_directory_path() / "dovex-editor-bench";
  QuietApp app;
  dovex::commands::Dispatcher dispatcher{dovex::commands::build_command_table()};
  nlohmann::json args;
  std::unique_ptr<InProcessJedi> anchor;
  bool ready = false;

  WarmServer() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto db = dovex::db::init_db(dir / "dovex.db");
    if (!db) return;
    dovex::commands::register_shared_states(app.states(), *db);
    args = {{"code", sample_script()}, {"line", 300}, {"column", 8}};
    if (!dispatcher.call("start_lsp", nlohmann::json::object(), app)) return;
    anchor = InProcessJedi::start(app);
    if (!anchor) return;
    // The first completions load Jedi's caches; they are not what is measured.
    for (int i = 0; i < 3; ++i) {
      (void)dispatcher.call("get_completions", args, app);
      (void)anchor->complete();
    }
    ready = true;
  }
  ~WarmServer() {
    anchor.reset();
    dovex::commands::shut_down_shared_states(app.states());
    fs::remove_all(dir);
  }
};

// One completion per repetition, timed alone; its counter `inprocess_ms` is
// the anchor's completion right after it. Among the aggregates are the median,
// the 95th percentile and the longest of single completions, of both.
void BM_CompletionAfterWarmUp(benchmark::State& state) {
  static WarmServer server;
  if (!server.ready) {
    state.SkipWithError("the language server or the in-process anchor does not start");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto items = server.dispatcher.call("get_completions", server.args, server.app);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!items || items->empty()) state.SkipWithError("no completion");
    state.counters["inprocess_ms"] = server.anchor->complete();
  }
}
BENCHMARK(BM_CompletionAfterWarmUp)
    ->Iterations(1)
    ->Repetitions(200)
    ->ComputeStatistics("p95", [](const std::vector<double>& v) { return quantile(v, 0.95); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return quantile(v, 1.0); })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
