#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/db_state.hpp"
#include "support/raw_sqlite.hpp"
#include "support/temp_dir.hpp"

namespace dovex::testing {

// A migrated database in a temporary folder, with a second, raw connection for
// building fixtures and checking what was stored.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::init_db(file());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    db_ = *opened;
    raw_ = std::make_unique<RawSqlite>(file());
  }

  std::filesystem::path file() const { return dir_ / "dovex.db"; }
  db::DbState& db() { return *db_; }
  RawSqlite& raw() { return *raw_; }

  // A script row with only the columns that have no default.
  void add_script(const std::string& id,
                  const std::string& updated_at = "2026-01-01T00:00:00+00:00",
                  const std::string& group_sql = "NULL", const std::string& name = "") {
    raw().exec(
        "INSERT INTO scripts (id, origin_id, name, code, group_name, created_at, updated_at) "
        "VALUES ('" +
        id + "', '" + id + "', '" + (name.empty() ? "name-" + id : name) + "', 'print(1)', " +
        group_sql + ", '" + updated_at + "', '" + updated_at + "')");
  }

  void add_schedule(const std::string& id, const std::string& script_id,
                    const std::string& updated_at = "2026-01-01T00:00:00+00:00") {
    raw().exec(
        "INSERT INTO schedules (id, name, script_id, trigger_type, created_at, updated_at) "
        "VALUES ('" +
        id + "', 'sched-" + id + "', '" + script_id + "', 'startup', '" + updated_at + "', '" +
        updated_at + "')");
  }

  TempDir dir_;
  db::DbHandle db_;
  std::unique_ptr<RawSqlite> raw_;
};

}  // namespace dovex::testing
