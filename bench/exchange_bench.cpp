// What export and import cost: a category of 1,000 scripts (five fields each)
// written and read back, plain and under a password, and one derivation of a
// payload key. Built into dovex_bench; not run by the tests.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "db/input_fields.hpp"
#include "db/scripts.hpp"
#include "exchange/encrypted_payload.hpp"
#include "exchange/exports.hpp"
#include "exchange/imports.hpp"
#include "util/ids.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dovex;

constexpr int kScripts = 1000;

// A scratch folder with a library, removed at the end.
class Library {
 public:
  // The random part of the name lets two libraries exist at once, as the source and the target do
  // in BM_ImportBundle.
  Library() : folder_(fs::temp_directory_path() / ("dovex-bench-" + new_uuid_v4())) {
    fs::create_directories(folder_);
    db_ = *db::init_db(folder_ / "dovex.db");
  }
  ~Library() {
    (void)db::close_db(*db_);
    // Comes after the close, so the database files are removed only once the library is done with
    // them.
    fs::remove_all(folder_);
  }
  db::DbState& db() { return *db_; }
  fs::path file(const std::string& name) const { return folder_ / name; }

  // Scripts differ in ids and name but share the same 2,000-byte code, so 1,000 of them carry
  // about 2 MB of code and 5,000 fields. The fields are attached by the script's id, hence the
  // insert before the sync.
  void fill(int count) {
    const std::string code(2000, 'x');
    for (int i = 0; i < count; ++i) {
      const std::string id = new_uuid_v4();
      (void)db::insert_script(db(), {.id = id,
                                     .origin_id = new_uuid_v4(),
                                     .name = "Script " + std::to_string(i),
                                     .description = "d",
                                     .code = code,
                                     .group_name = "Bench",
                                     .script_type = "standard",
                                     .browser_channel = "chrome",
                                     .timestamp = now_rfc3339()});
      std::vector<db::FieldDefinition> fields;
      for (int f = 0; f < 5; ++f) {
        fields.push_back({.name = "f" + std::to_string(f),
                          .label = "Field",
                          .field_type = "text",
                          .sort_order = f,
                          .timing = "preset",
                          .default_value = "default value " + std::to_string(f)});
      }
      (void)db::sync_input_fields(db(), id, fields);
    }
  }

  // Reads the origin ids back from the database, since fill makes them up and does not keep them;
  // import_bundle is given this list.
  std::vector<std::string> origins() {
    std::vector<std::string> all;
    const auto scripts = db::select_scripts(db());
    for (const auto& s : *scripts) all.push_back(s.origin_id);
    return all;
  }

 private:
  fs::path folder_;
  db::DbHandle db_;
};

// The benchmark argument picks the variant: 0 gives no password, anything else the same fixed one.
std::optional<std::string> password_of(const benchmark::State& state) {
  if (state.range(0) == 0) return std::nullopt;
  return std::string("correct horse");
}

void BM_ExportCategory(benchmark::State& state) {
  Library library;
  library.fill(kScripts);
  const auto password = password_of(state);
  for (auto _ : state) {
    auto written =
        exchange::export_category(library.db(), "Bench", library.file("out.dovex"), true, password);
    if (!written) state.SkipWithError(written.error().c_str());
  }
  // Each round writes to the same path, so this is the size of the file as the last round left it.
  state.counters["bytes"] = static_cast<double>(fs::file_size(library.file("out.dovex")));
}
BENCHMARK(BM_ExportCategory)->Arg(0)->Arg(1)->ArgName("encrypted")->Unit(benchmark::kMillisecond);

// A fresh library each round, so every entry is created anew.
void BM_ImportBundle(benchmark::State& state) {
  // The source library and its bundle are made once, before the loop, so neither filling nor
  // exporting counts towards the import time.
  Library source;
  source.fill(kScripts);
  const auto password = password_of(state);
  const fs::path file = source.file("in.dovex");
  (void)exchange::export_category(source.db(), "Bench", file, true, password);
  const auto origins = source.origins();
  for (auto _ : state) {
    // Creating the empty target is kept off the clock; only import_bundle runs between this pause
    // and the next.
    state.PauseTiming();
    auto target = std::make_unique<Library>();
    state.ResumeTiming();
    auto imported = exchange::import_bundle(target->db(), file, password, origins, std::nullopt);
    if (!imported) state.SkipWithError(imported.error().c_str());
    state.PauseTiming();
    // Destroying the target closes its database and deletes its folder, which is why it happens
    // while the clock is stopped.
    target.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportBundle)->Arg(0)->Arg(1)->ArgName("encrypted")->Unit(benchmark::kMillisecond);

void BM_DerivePayloadKey(benchmark::State& state) {
  const exchange::PayloadSalt salt{};
  for (auto _ : state) {
    // The key is not used afterwards; DoNotOptimize keeps the compiler from dropping the result.
    benchmark::DoNotOptimize(exchange::derive_payload_key(salt, "correct horse"));
  }
}
BENCHMARK(BM_DerivePayloadKey)->Unit(benchmark::kMillisecond);

}  // namespace
