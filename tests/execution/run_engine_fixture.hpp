#pragma once

// The run engine driven through the real command table, running real Python
// scripts, and a small tmpfs for the cases where a disk fills up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/command_harness.hpp"
#include "execution/run_engine.hpp"
#include "execution/run_folder.hpp"
#include "execution/run_folder_files.hpp"
#include "execution/run_recovery.hpp"
#include "support/raw_sqlite.hpp"
#include "support/scoped_state.hpp"
#include "support/scoped_tmpfs.hpp"
#include "util/background_threads.hpp"
#include "util/ids.hpp"

namespace dovex::testing {

// The names directly inside a folder, sorted as bytes; none when it is missing.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code none;
  for (const auto& entry : std::filesystem::directory_iterator(folder, none)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// Every entry below the folder: a file's bytes (as `shown` shows them), a
// link's target, a folder.
inline std::map<std::string, std::string> tree_of(
    const std::filesystem::path& folder,
    const std::function<std::string(const std::string&)>& shown = [](const std::string& bytes) {
      return bytes;
    }) {
  std::map<std::string, std::string> tree;
  std::error_code none;
  for (auto entry = std::filesystem::recursive_directory_iterator(folder, none);
       entry != std::filesystem::recursive_directory_iterator(); ++entry) {
    const std::string name = entry->path().lexically_relative(folder).string();
    if (entry->is_symlink()) {
      tree[name] = "link to " + std::filesystem::read_symlink(entry->path()).string();
    } else if (entry->is_directory()) {
      tree[name] = "folder";
    } else {
      tree[name] = shown(read_file(entry->path()));
    }
  }
  return tree;
}

// Runs real scripts with the Python environment built beside the test program.
class RunEngineTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    app_.resource_dir_ = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    ASSERT_TRUE(std::filesystem::exists(execution::interpreter_path(app_.resource_dir_)))
        << "build the dovex_python_env target first";
    temp_ = std::make_unique<ScopedEnvVar>("TMPDIR", (dir_ / "tmp").string());
    std::filesystem::create_directories(dir_ / "tmp");
    // What a script saves beside itself is kept in the Documents folder:
    // the test's own, never the user's.
    std::filesystem::create_directories(dir_ / "config");
    std::ofstream(dir_ / "config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"" << documents().string() << "\"\n";
  }

  std::filesystem::path documents() const { return dir_.path() / "Documents"; }

  std::string add_script(const std::string& code, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json req = {{"name", "Script"}, {"description", ""}, {"code", code}};
    req.update(extra);
    return ok("create_script", {{"req", req}})["id"].get<std::string>();
  }

  void add_fields(const std::string& script_id, nlohmann::json fields) {
    for (auto& f : fields) {
      nlohmann::json base = {{"script_id", script_id}, {"label", "L"},        {"required", false},
                             {"sort_order", 0},        {"timing", "runtime"}, {"multiple", false},
                             {"integer_only", false}};
      base.update(f);
      f = base;
    }
    ok("save_input_fields", {{"scriptId", script_id}, {"fields", fields}});
  }

  // Starts a run and waits for its end; answers the "execution-done" payload.
  // A run that imports heavy libraries on a loaded machine needs a longer wait.
  nlohmann::json run(const std::string& script_id, nlohmann::json inputs = nlohmann::json::object(),
                     std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::string id =
        ok("execute_script", {{"scriptId", script_id}, {"inputs", inputs}}).get<std::string>();
    execution_id_ = id;
    return wait_for_done(script_id, limit);
  }

  nlohmann::json wait_for_done(const std::string& script_id,
                               std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& event : app_.events()) {
        if (event.name == "execution-done" && event.payload["scriptId"] == script_id) {
          wait_until_not_running(script_id);
          return nlohmann::json::parse(event.payload.dump());
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the run of " << script_id << " did not end";
    return nullptr;
  }

  void wait_until_not_running(const std::string& script_id) {
    for (int i = 0; i < 500; ++i) {
      nlohmann::json running = ok("get_running_scripts", nlohmann::json::object());
      if (std::find(running.begin(), running.end(), script_id) == running.end()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << script_id << " stays running";
  }

  // The data of every `event`, or of those of one script only, as the reader
  // handed it on: a line the script wrote in two writes (as `print` does) may
  // come in two parts when the machine holds the script up between them.
  std::vector<std::string> pieces(std::string_view event,
                                  std::optional<std::string> script_id = std::nullopt) {
    std::vector<std::string> out;
    for (const auto& e : app_.events()) {
      if (e.name == event && (!script_id || e.payload["scriptId"] == *script_id)) {
        out.push_back(e.payload["data"]);
      }
    }
    return out;
  }

  // The whole lines of every `event`, or of those of one script only, each
  // with its line feed, as the console shows them: the parts of a line joined,
  // and a line not ended yet left out.
  std::vector<std::string> lines(std::string_view event,
                                 std::optional<std::string> script_id = std::nullopt) {
    std::vector<std::string> out;
    std::map<std::string, std::string> open;
    for (const auto& e : app_.events()) {
      if (e.name != event || (script_id && e.payload["scriptId"] != *script_id)) continue;
      std::string& line = open[e.payload["scriptId"].get<std::string>()];
      line += e.payload["data"].get<std::string>();
      if (line.ends_with('\n')) out.push_back(std::exchange(line, {}));
    }
    return out;
  }

  nlohmann::json log_row() {
    nlohmann::json logs =
        nlohmann::json::parse(ok("get_execution_logs", {{"scriptId", script_of_last_}}).dump());
    return logs.empty() ? nlohmann::json() : logs[0];
  }

  std::vector<std::filesystem::path> run_folders() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "tmp"))
      found.push_back(entry.path());
    return found;
  }

  // The runs' records of the test's library, beside its database.
  std::filesystem::path records() { return execution::run_records_folder(db()); }

  // What a program that starts does about the runs an earlier one left: their
  // ends, then their files, on a thread of the program's (`threads`, the
  // program's own when none is given), so a test waits for what it looks at.
  void recover_as_a_start_does(BackgroundThreads* threads = nullptr) {
    if (threads == nullptr) threads = app_.states().find<BackgroundThreads>().get();
    (void)execution::finish_leftover_runs(*threads, app_.states().find<db::DbState>());
  }

  // A run folder and its record as a program killed mid-run leaves them:
  // the program's entries, the record naming a new "running" log row of the
  // script, and what the script saved beside itself (name and content; a
  // name ending in "/" is a folder). Answers the folder; the row's id is
  // `execution_id_`.
  std::filesystem::path leave_run_folder(const std::string& script_id,
                                         const std::map<std::string, std::string>& saved) {
    execution_id_ = new_uuid_v4();
    RawSqlite(dir_ / "dovex.db")
        .exec("INSERT INTO execution_logs (id, script_id, started_at, status) VALUES ('" +
              execution_id_ + "', '" + script_id + "', '2026-12-15T05:30:05Z', 'running')");
    auto folder = make_run_folder({.execution_id = execution_id_,
                                   .script_id = script_id,
                                   .script_name = "Saver",
                                   .started = 1797312605});
    if (!folder) return {};
    const std::filesystem::path run = folder->path();
    for (const auto& [name, content] : saved) {
      if (name.ends_with('/')) {
        std::filesystem::create_directories(run / name);
      } else {
        std::ofstream(run / name, std::ios::binary) << content;
      }
    }
    folder->keep();  // as a killed program leaves it: unlocked
    return run;
  }

  // A run folder as a run makes it before its script starts: its record,
  // the script, its inputs and the program's folder, listed as the
  // program's own.
  std::optional<execution::RunFolder> make_run_folder(execution::RunIdentity run) {
    auto folder = execution::RunFolder::create_in(records(), dir_ / "tmp", std::move(run));
    if (!folder) {
      ADD_FAILURE() << folder.error();
      return std::nullopt;
    }
    const std::filesystem::path path = folder->path();
    std::ofstream(path / "script.py") << "print('saved')\n";
    std::ofstream(path / "inputs.json") << "{\"password\": \"secret\"}";
    std::filesystem::create_directory(path / ".dovex");
    auto listed = folder->list_own_entries();
    EXPECT_TRUE(listed) << listed.error();
    return std::move(*folder);
  }

  std::unique_ptr<ScopedEnvVar> temp_;
  std::string execution_id_;
  std::string script_of_last_;
};

}  // namespace dovex::testing
