// A run's end moves what its script saved to the user's Documents folder, and
// the program is killed (kill -9) during that move: before each change it
// makes on the disk, and half way through each write, one step after
// another, on one disk and across two. Every time the next start finishes
// the move into the same folder: every file once and whole, nothing half
// copied under a file's name, the run folder gone, and the run's log naming
// the folder and all it holds.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "execution/run_engine_fixture.hpp"
#include "execution/run_folder.hpp"
#include "execution/run_folder_files.hpp"
#include "execution/run_recovery.hpp"
#include "support/eventually.hpp"
#include "support/killed_at_step_run.hpp"
#include "support/raw_sqlite.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path killed_move_program() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "dovex-killed-move";
}

// A file's bytes as a failure message can show them.
std::string summary(const std::string& bytes) {
  if (bytes.size() <= 64) return bytes;
  return fmt::format("{} bytes, hash {:x}", bytes.size(), std::hash<std::string>{}(bytes));
}

// How the program that moves ended.
struct MoveEnd {
  bool killed = false;  // at its step; else it finished first
  bool moved = false;   // the move itself was done before it ended
};

MoveEnd move_killed_at(const fs::path& temporary, long step) {
  const KilledAtStep ran =
      run_killed_at(killed_move_program().string(), {temporary.string()}, step);
  MoveEnd end{.killed = ran.killed, .moved = ran.printed.starts_with("moved in ")};
  return end;
}

class KilledMoveTest : public RunEngineTest {
 protected:
  // A run folder as a run leaves it when its script has ended: the
  // program's entries, its record, and what the script saved.
  void make_run_folder(const std::string& execution_id, const std::string& script_id) {
    auto folder = RunEngineTest::make_run_folder({.execution_id = execution_id,
                                                  .script_id = script_id,
                                                  .script_name = "Saver",
                                                  .started = 1797312605});
    ASSERT_TRUE(folder);
    const fs::path run = folder->path();
    for (const auto& [name, content] : saved_) {
      if (content == "folder") {
        fs::create_directories(run / name);
      } else if (content.starts_with("link to ")) {
        fs::create_symlink(content.substr(8), run / name);
      } else {
        fs::create_directories((run / name).parent_path());
        std::ofstream(run / name, std::ios::binary) << content;
      }
    }
    folder->keep();  // as a killed program leaves it: unlocked
  }

  // Nothing left of the step before: no kept folder, run folder or record.
  void start_afresh() {
    fs::remove_all(documents() / "Dovex");
    for (const std::string& name : names_in(dir_ / "tmp")) fs::remove_all(dir_ / "tmp" / name);
    for (const std::string& name : names_in(records())) fs::remove_all(records() / name);
  }

  const std::map<std::string, std::string> saved_ = {
      {"a.txt", "a"},
      // Copied through a buffer of 1 MiB: killed within a write, and between two.
      {"big.bin", std::string(1024 * 1024 + 7, 'z')},
      {"charts", "folder"},
      {"charts/deep", "folder"},
      {"charts/deep/x.txt", "deep"},
      {"charts/sales.png", "png"},
      {"empty", "folder"},
      {"link", "link to /etc/hostname"},
  };
};

TEST_F(KilledMoveTest, AMoveCutShortAtAnyStepIsFinishedAtTheNextStart) {
  ASSERT_TRUE(fs::exists(killed_move_program())) << "build the dovex-killed-move target first";
  const std::string script_id = add_script("print('saved')\n", {{"name", "Saver"}});
  RawSqlite raw(dir_ / "dovex.db");
  const std::vector<std::string> top = {"a.txt", "big.bin", "charts", "empty", "link"};
  for (const bool other_disk : {false, true}) {
    SCOPED_TRACE(other_disk ? "across two disks" : "on one disk");
    std::unique_ptr<ScopedTmpfs> disk;
    if (other_disk) {
      disk = std::make_unique<ScopedTmpfs>(dir_ / "tmp", 16 * 1024 * 1024);
      if (!disk->mounted()) {
        std::cout << "[ SKIPPED  ] across two disks: " << disk->skip_reason() << "\n";
        continue;
      }
    }
    int kills = 0;
    for (long step = 1;; ++step) {
      SCOPED_TRACE(fmt::format("killed at step {}", step));
      ASSERT_LT(step, 1000) << "the move never ended";
      start_afresh();
      const std::string execution_id = fmt::format("run-{}-{}", other_disk, step);
      raw.exec("INSERT INTO execution_logs (id, script_id, started_at, status) VALUES ('" +
               execution_id + "', '" + script_id + "', '2026-12-15T05:30:05Z', 'running')");
      make_run_folder(execution_id, script_id);
      if (::testing::Test::HasFatalFailure()) return;

      const MoveEnd end = move_killed_at(records(), step);
      const bool killed = end.killed;
      if (killed) {
        ++kills;
        recover_as_a_start_does();
      }
      // Kept on the program's thread: the run folder goes last, then its record.
      EXPECT_TRUE(eventually([&] { return names_in(dir_ / "tmp").empty(); }))
          << "the run folder stayed";
      EXPECT_TRUE(eventually([&] { return names_in(records()).empty(); }))
          << "the record stayed: " << ::testing::PrintToString(tree_of(records()));
      const std::vector<std::string> kept = names_in(documents() / "Dovex");
      ASSERT_EQ(kept.size(), 1u) << "a second folder, or a partial copy beside it: "
                                 << ::testing::PrintToString(kept);
      const fs::path folder = documents() / "Dovex" / kept[0];
      std::map<std::string, std::string> expected;
      for (const auto& [name, content] : saved_) expected[name] = summary(content);
      EXPECT_EQ(tree_of(folder, summary), expected);
      // Killed once the move was done, while the run folder went, the run's
      // end had already written its log.
      if (killed && !end.moved) {
        const auto rows = raw.query("SELECT stdout, file_changes FROM execution_logs WHERE id = '" +
                                    execution_id + "'");
        ASSERT_EQ(rows.size(), 1u);
        const std::string output = rows[0][0].value_or("");
        // The console line that names the folder, once.
        const std::string line = folder.string();
        EXPECT_EQ(output.find(line), output.rfind(line)) << output;
        EXPECT_NE(output.find(line), std::string::npos) << output;
        const json changes = json::parse(rows[0][1].value_or("[]"));
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0]["folder"], folder.string());
        std::vector<std::string> listed;
        for (const json& change : changes[0]["changes"]) listed.push_back(change["name"]);
        EXPECT_EQ(listed, top);
      }
      if (!killed) break;
    }
    // Every step of a copy across disks is several changes; one disk moves
    // each entry in one.
    EXPECT_GT(kills, other_disk ? 20 : 8);
  }
}

// The entries of `tree` at or below the top-level name.
std::map<std::string, std::string> below(const std::map<std::string, std::string>& tree,
                                         const std::string& top) {
  std::map<std::string, std::string> found;
  for (const auto& [name, content] : tree) {
    if (name == top || name.starts_with(top + "/")) found[name] = content;
  }
  return found;
}

// Killed at any step of a move to another disk, and before the next start the
// user saves a file of their own in the kept folder under the name of an
// entry not yet there: that start never takes the user's file for the copy
// of the entry, nor deletes the entry for it. The user's file stays as it
// is, the entry stays whole in the run folder (named as left), and every
// other entry is kept once and whole.
TEST_F(KilledMoveTest, AUsersFileUnderANameNotYetKeptIsNeverTakenForItsCopy) {
  ASSERT_TRUE(fs::exists(killed_move_program())) << "build the dovex-killed-move target first";
  const std::string script_id = add_script("print('saved')\n", {{"name", "Saver"}});
  ScopedTmpfs disk(dir_ / "tmp", 16 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  std::map<std::string, std::string> saved;
  for (const auto& [name, content] : saved_) saved[name] = summary(content);
  const std::vector<std::string> top = {"a.txt", "big.bin", "charts", "empty", "link"};
  int planted_runs = 0;
  for (long step = 1;; ++step) {
    SCOPED_TRACE(fmt::format("killed at step {}", step));
    ASSERT_LT(step, 1000) << "the move never ended";
    start_afresh();
    const std::string execution_id = fmt::format("planted-{}", step);
    make_run_folder(execution_id, script_id);
    if (::testing::Test::HasFatalFailure()) return;
    if (!move_killed_at(records(), step).killed) break;

    // The kept folder, once it bears its name: the user's files go there.
    fs::path kept;
    for (const std::string& name : names_in(documents() / "Dovex")) {
      if (!name.starts_with(".")) kept = documents() / "Dovex" / name;
    }
    // Killed while the run folder went, after the move.
    const std::vector<std::string> in_run = names_in(dir_ / "tmp");
    const fs::path run = in_run.empty() ? fs::path() : dir_ / "tmp" / in_run[0];
    std::vector<std::string> planted;
    if (!kept.empty() && !run.empty()) {
      for (const std::string& name : top) {
        if (fs::exists(fs::symlink_status(kept / name)) ||
            !fs::exists(fs::symlink_status(run / name)))
          continue;
        std::ofstream(kept / name) << "the user's " << name;
        planted.push_back(name);
      }
    }
    if (!planted.empty()) ++planted_runs;
    // The next start, to its end, unless the record went already.
    if (fs::exists(records() / execution_id / "run.json")) {
      EXPECT_FALSE(move_killed_at(records(), 0).killed);
    }

    const std::vector<std::string> beside = names_in(documents() / "Dovex");
    ASSERT_EQ(beside.size(), 1u) << "a second folder, or a partial copy beside it: "
                                 << ::testing::PrintToString(beside);
    kept = documents() / "Dovex" / beside[0];
    const auto kept_tree = tree_of(kept, summary);
    const auto run_tree =
        run.empty() ? std::map<std::string, std::string>() : tree_of(run, summary);
    for (const std::string& name : top) {
      SCOPED_TRACE(name);
      if (std::ranges::find(planted, name) != planted.end()) {
        EXPECT_EQ(kept_tree.at(name), "the user's " + name);
        EXPECT_EQ(below(run_tree, name), below(saved, name)) << "the script's entry went";
      } else {
        EXPECT_EQ(below(kept_tree, name), below(saved, name));
        EXPECT_TRUE(below(run_tree, name).empty()) << "kept, and left in the run folder too";
      }
    }
  }
  EXPECT_GT(planted_runs, 10);
}

}  // namespace
}  // namespace dovex::testing
