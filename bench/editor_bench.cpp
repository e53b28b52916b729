// How long a completion takes through get_completions once the language
// server is warm: the request line, Jedi's work in the server, the reply line
// and the command around them. bench/jedi_inprocess.py times the same
// completion with Jedi inside the interpreter, which is the floor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/shared_states.hpp"
#include "db/db_state.hpp"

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

// One completion per repetition; among the aggregates are the median and the
// 95th percentile of single completions.
void BM_CompletionAfterWarmUp(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "dovex-editor-bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  QuietApp app;
  auto db = dovex::db::init_db(dir / "dovex.db");
  dovex::commands::register_shared_states(app.states(), *db);
  dovex::commands::Dispatcher dispatcher{dovex::commands::build_command_table()};
  const std::string code = sample_script();
  const nlohmann::json args = {{"code", code}, {"line", 300}, {"column", 8}};
  if (!dispatcher.call("start_lsp", nlohmann::json::object(), app)) {
    state.SkipWithError("the language server does not start");
    return;
  }
  // The first completions load Jedi's caches; they are not what is measured.
  for (int i = 0; i < 3; ++i) (void)dispatcher.call("get_completions", args, app);
  for (auto _ : state) {
    auto items = dispatcher.call("get_completions", args, app);
    if (!items || items->empty()) state.SkipWithError("no completion");
  }
  dovex::commands::shut_down_shared_states(app.states());
  fs::remove_all(dir);
}
BENCHMARK(BM_CompletionAfterWarmUp)
    ->Iterations(1)
    ->Repetitions(200)
    ->ComputeStatistics("p95", [](const std::vector<double>& v) { return quantile(v, 0.95); })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
