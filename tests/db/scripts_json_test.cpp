// The library list written straight to JSON text must be, byte for byte, what
// the list of records turned into JSON values gives, odd stored values included.

#include <gtest/gtest.h>

#include "db/db_fixture.hpp"
#include "db/scripts.hpp"
#include "json/write.hpp"

namespace dovex::testing {
namespace {

using nlohmann::ordered_json;

// The list as JSON values, the way every other list answers.
std::string listed_as_values(db::DbState& db) {
  auto scripts = db::select_scripts(db);
  if (!scripts) return "error: " + scripts.error();
  ordered_json list = ordered_json::array();
  for (const auto& script : *scripts) list.push_back(db::to_json(script));
  return json::compact_text(list);
}

class ScriptsJsonTest : public DbTest {};

TEST_F(ScriptsJsonTest, TextListEqualsTheListOfValues) {
  struct Case {
    std::string name;
    std::string rows;  // SQL adding the library's rows
  };
  const std::vector<Case> cases = {
      {"empty library", ""},
      {"quotes, backslashes and every escaped control character",
       "INSERT INTO scripts (id, origin_id, name, description, code, group_name, created_at, "
       "updated_at) VALUES ('q', 'q', 'say \"hi\" ''now''', 'C:\\dir\\ and \\\\share\\', "
       "'a' || char(8) || char(12) || char(10) || char(13) || char(9) || 'b' || char(1) || "
       "char(31) || char(127) || char(0) || 'z', 'tab' || char(9) || 'group', 'c', 'u')"},
      {"emoji, other scripts and separators that JSON leaves as they are",
       "INSERT INTO scripts (id, origin_id, name, description, code, group_name, created_at, "
       "updated_at, favorite, execution_count, last_status, last_executed_at, sort_order, "
       "browser_keep_open) VALUES ('e', 'e', 'run ' || char(128512) || ' 😀', "
       "'日本語 Ω é', 'print(\"' || char(8232) || char(8233) || '\")', '😀 group', "
       "'2026-01-01T00:00:00+00:00', '2026-02-01T00:00:00+00:00', 1, 9223372036854775807, "
       "'success', '2026-02-01T00:00:01+00:00', -9223372036854775808, 1)"},
      {"nulls where the schema allows them, an empty category, defaults",
       "INSERT INTO scripts (id, name, description, code, group_name, created_at, updated_at, "
       "favorite, execution_count, sort_order, script_type, browser_channel) VALUES "
       "('n', '', NULL, '', '', 'c', 'u', NULL, NULL, 0, NULL, NULL);"
       "INSERT INTO scripts (id, origin_id, name, code, created_at, updated_at) VALUES "
       "('m', NULL, 'no origin', 'x', 'c', 'u')"},
      {"odd stored types and bytes that are not UTF-8",
       "INSERT INTO scripts (id, origin_id, name, description, code, group_name, created_at, "
       "updated_at, favorite, execution_count, last_status, sort_order, browser_keep_open) "
       "VALUES ('o', 'o', x'ff41', 3, CAST(x'61ff62' AS TEXT), x'00', 'c', 'u', 'yes', 1.5, "
       "x'01', 'first', 7)"},
      {"several categories and times, in list order",
       "INSERT INTO scripts (id, origin_id, name, code, group_name, created_at, updated_at, "
       "sort_order) VALUES ('a1', 'a1', 'A', 'x', 'b', 'c', '2026-01-02', 3), "
       "('a2', 'a2', 'B', 'x', 'a', 'c', '2026-01-01', 2), "
       "('a3', 'a3', 'C', 'x', NULL, 'c', '2026-01-03', 1), "
       "('a4', 'a4', 'D', 'x', 'b', 'c', '2026-01-04', 0)"},
      {"ties in category and time, stored out of id order",
       "INSERT INTO scripts (id, origin_id, name, code, group_name, created_at, updated_at) VALUES "
       "('t3', 't3', 'C', 'x', 'g', 'c', 'same'), ('t1', 't1', 'A', 'x', 'g', 'c', 'same'), "
       "('t2', 't2', 'B', 'x', NULL, 'c', 'same'), ('t0', 't0', 'Z', 'x', NULL, 'c', 'same')"},
      {"an id stored as bytes and no origin",
       "INSERT INTO scripts (id, origin_id, name, code, created_at, updated_at) VALUES "
       "(x'6964', NULL, 'blob id', 'x', 'c', 'u')"},
  };
  for (const auto& c : cases) {
    raw().exec("DELETE FROM scripts");
    if (!c.rows.empty()) raw().exec(c.rows);
    auto text = db::select_scripts_json(db());
    ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error();
    const std::string expected = listed_as_values(db());
    EXPECT_EQ(*text, expected) << c.name;
    // Whatever reads the answer gets the same records, keys in the same order.
    auto parsed = ordered_json::parse(*text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << c.name << ": " << *text;
    EXPECT_EQ(parsed, ordered_json::parse(expected)) << c.name;
  }
}

}  // namespace
}  // namespace dovex::testing
