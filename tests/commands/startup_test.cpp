#include "commands/startup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/raw_sqlite.hpp"
#include "support/scoped_tmpfs.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIdentifier = "com.dovex.app";

// Each step that fails ends the start with the texts both programs show, and
// no later step is taken: the lock file is made only once the database opened.
TEST(StartupTest, AFailingStepEndsTheStartWithItsTexts) {
  struct Case {
    std::string name;
    std::string data_home;                       // "{}" stands for the temporary folder
    std::function<void(const TempDir&)> set_up;  // makes the data home unusable
    std::string line;                            // "{}" as above
    std::string explanation;                     // "{}" as above
    bool reaches_lock = false;
  };
  const std::vector<Case> cases = {
      {"no data home", "", [](const TempDir&) {}, "Failed to get app data dir", ""},
      {"data home is a file", "{}/data",
       [](const TempDir& temp) { temp.write("data", "not a folder"); },
       "Failed to create app data dir: Not a directory",
       "The data folder {}/data/com.dovex.app cannot be created."},
      {"database is not a database", "{}/data",
       [](const TempDir& temp) {
         std::string notes;
         for (int i = 0; i < 100; ++i) notes += "notes, not a database\n";
         temp.write("data/com.dovex.app/dovex.db", notes);
       },
       "Failed to initialize database: file is not a database",
       "The database {}/data/com.dovex.app/dovex.db cannot be used."},
      {"database is a folder", "{}/data",
       [](const TempDir& temp) { fs::create_directories(temp / "data/com.dovex.app/dovex.db"); },
       "Failed to initialize database: unable to open database file",
       "The database {}/data/com.dovex.app/dovex.db cannot be used."},
      {"lock file is a folder", "{}/data",
       [](const TempDir& temp) {
         fs::create_directories(temp / "data/com.dovex.app/dovex.db.lock");
       },
       "Failed to lock app data dir: Failed to open {}/data/com.dovex.app/dovex.db.lock: Is a "
       "directory (os error 21)",
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    c.set_up(temp);
    auto in_temp = [&](const std::string& text) {
      return fmt::format(fmt::runtime(text), temp.path().string());
    };
    auto opened = commands::open_data_folder(in_temp(c.data_home), kIdentifier);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().line, in_temp(c.line));
    EXPECT_EQ(opened.error().explanation, in_temp(c.explanation));
    EXPECT_EQ(fs::exists(temp / "data/com.dovex.app/dovex.db.lock"), c.reaches_lock);
  }
}

// A full disk is named as such whether the database is still to be made or
// is there already (opening it makes the index of its write-ahead log).
TEST(StartupTest, AFullDiskIsNamedWithOrWithoutADatabase) {
  for (const bool database_there : {false, true}) {
    SCOPED_TRACE(database_there ? "a database there" : "no database yet");
    TempDir temp;
    const ScopedTmpfs disk(temp / "data", 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
    const std::string data_home = (temp / "data").string();
    if (database_there) {
      // Made and closed as a program that ended normally leaves it.
      auto earlier = commands::open_data_folder(data_home, kIdentifier);
      ASSERT_TRUE(earlier);
      auto closed = earlier->db->close();
      ASSERT_TRUE(closed) << closed.error();
    }
    {
      std::ofstream filler(temp / "data" / "filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), block.size())) {
      }
    }
    auto opened = commands::open_data_folder(data_home, kIdentifier);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().line, "Failed to initialize database: database or disk is full");
    EXPECT_EQ(opened.error().explanation,
              fmt::format("The database {}/com.dovex.app/dovex.db cannot be used: disk full.",
                          data_home));
  }
}

// A database path that is a symbolic link is followed to a regular file only:
// a dangling link must not make an empty library at its target, nor a link to
// a device have the journal written beside the device.
TEST(StartupTest, ADatabaseLinkIsFollowedOnlyToARegularFile) {
  struct Case {
    std::string name;
    std::function<fs::path(const TempDir&)> target;  // what dovex.db links to
    bool opens;
  };
  const std::vector<Case> cases = {
      {"dangling", [](const TempDir& temp) { return temp / "elsewhere" / "library.db"; }, false},
      {"to a device", [](const TempDir&) { return fs::path("/dev/null"); }, false},
      {"to a folder", [](const TempDir& temp) { return temp / "elsewhere"; }, false},
      {"to a library file",
       [](const TempDir& temp) {
         auto made = commands::open_data_folder((temp / "first").string(), kIdentifier);
         EXPECT_TRUE(made.has_value());
         return temp / "first" / kIdentifier / commands::kDatabaseFileName;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    fs::create_directories(temp / "elsewhere");
    const fs::path folder = temp / "data" / kIdentifier;
    fs::create_directories(folder);
    const fs::path target = c.target(temp);
    fs::create_symlink(target, folder / commands::kDatabaseFileName);

    auto opened = commands::open_data_folder((temp / "data").string(), kIdentifier);
    EXPECT_EQ(opened.has_value(), c.opens);
    if (!c.opens) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().line,
                "Failed to initialize database: the database path is a symbolic link that does "
                "not lead to a regular file");
      EXPECT_EQ(opened.error().explanation,
                fmt::format("The database {} cannot be used.",
                            (folder / commands::kDatabaseFileName).string()));
      EXPECT_FALSE(fs::exists(temp / "elsewhere" / "library.db"));
      EXPECT_FALSE(fs::exists("/dev/null-journal"));
      EXPECT_FALSE(fs::exists(folder / platform::kDataFolderLockName));
    } else {
      // The library behind the link is the one opened: its journal is beside it.
      EXPECT_TRUE(fs::is_symlink(folder / commands::kDatabaseFileName));
      EXPECT_FALSE(fs::exists(folder / "dovex.db-wal"));
    }
  }
}

// What an ended program left behind is taken back only by a program that is
// alone on the folder: while another holds it, the run may be that one's.
TEST(StartupTest, OnlyAProgramAloneOnTheFolderRecoversItsRuns) {
  TempDir temp;
  const fs::path data_home = temp / "data";
  {
    auto first = commands::open_data_folder(data_home.string(), kIdentifier);
    ASSERT_TRUE(first.has_value()) << first.error().line;
    EXPECT_TRUE(first->lock.recovers_runs());
  }
  const fs::path database = data_home / kIdentifier / commands::kDatabaseFileName;
  RawSqlite raw(database);
  raw.exec(
      "INSERT INTO scripts (id, name, code, created_at, updated_at) "
      "VALUES ('s', 'S', 'pass', 't', 't');"
      "INSERT INTO execution_logs (id, script_id, started_at, status) "
      "VALUES ('l', 's', 't', 'running');"
      "INSERT INTO schedules (id, name, script_id, trigger_type, last_status, created_at, "
      "updated_at) VALUES ('a', 'A', 's', 'startup', 'success', 't', 't'), "
      "('b', 'B', 's', 'startup', 'success', 't', 't');"
      // "b" ran again since its interrupted run: its last status stays.
      "INSERT INTO schedule_runs (id, schedule_id, started_at, status, execution_log_id) VALUES "
      "('ra', 'a', '2026-01-01T00:00:00Z', 'running', 'l'), "
      "('rb', 'b', '2026-01-01T00:00:00Z', 'running', NULL), "
      "('rb2', 'b', '2026-01-02T00:00:00Z', 'success', NULL), "
      "('rp', 'b', '2026-01-01T00:00:00Z', 'prompt_pending', NULL);");
  const std::string runs_sql =
      "SELECT id, status, finished_at IS NOT NULL, error_message FROM schedule_runs ORDER BY id";
  const std::string last_statuses_sql = "SELECT id, last_status FROM schedules ORDER BY id";
  const Rows runs_before = raw.query(runs_sql);
  const Rows last_statuses_before = raw.query(last_statuses_sql);
  {
    auto first = platform::DataFolderLock::acquire(
        data_home / kIdentifier / platform::kDataFolderLockName, [] {});
    ASSERT_TRUE(first.has_value()) << first.error();
    auto second = commands::open_data_folder(data_home.string(), kIdentifier);
    ASSERT_TRUE(second.has_value()) << second.error().line;
    EXPECT_FALSE(second->lock.recovers_runs());
    EXPECT_EQ(raw.scalar("SELECT status FROM execution_logs WHERE id = 'l'"), "running");
    EXPECT_EQ(raw.query(runs_sql), runs_before);
    EXPECT_EQ(raw.query(last_statuses_sql), last_statuses_before);
  }
  auto alone = commands::open_data_folder(data_home.string(), kIdentifier);
  ASSERT_TRUE(alone.has_value()) << alone.error().line;
  EXPECT_TRUE(alone->lock.recovers_runs());
  EXPECT_EQ(raw.scalar("SELECT status FROM execution_logs WHERE id = 'l'"), "error");
  const std::string explanation = "The program ended before this run finished.";
  EXPECT_EQ(raw.query(runs_sql), (Rows{{"ra", "failure", "1", explanation},
                                       {"rb", "failure", "1", explanation},
                                       {"rb2", "success", "0", std::nullopt},
                                       {"rp", "prompt_pending", "0", std::nullopt}}));
  EXPECT_EQ(raw.query(last_statuses_sql), (Rows{{"a", "failure"}, {"b", "success"}}));
}

}  // namespace
}  // namespace dovex::testing
