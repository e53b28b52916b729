// The library list written straight to JSON text must be, byte for byte, what
// the list of records turned into JSON values gives, odd stored values included;
// its summaries the same without each record's code.

#include <gtest/gtest.h>

#include "db/db_fixture.hpp"
#include "db/scripts.hpp"
#include "json/write.hpp"

namespace dovex::testing {
namespace {

using nlohmann::ordered_json;

// Picks the writer under test and the shape expected of it: full records for kept, records without
// their code key for left_out.
enum class Code { kept, left_out };

// The list as JSON values, the way every other list answers.
std::string listed_as_values(db::DbState& db, Code code) {
  auto scripts = db::select_scripts(db);
  // A failed read becomes plain text that no JSON list can equal, so the comparison fails and
  // shows the message.
  if (!scripts) return "error: " + scripts.error();
  ordered_json list = ordered_json::array();
  for (const auto& script : *scripts) {
    ordered_json record = db::to_json(script);
    // Erasing from an ordered_json keeps the other keys in their order, so the expected summary is
    // the full record less one pair.
    if (code == Code::left_out) record.erase("code");
    list.push_back(std::move(record));
  }
  return json::compact_text(list);
}

// One state of the scripts table. The rows may hold several statements, as the entry with nulls
// does, or be empty to leave the table empty.
struct Library {
  std::string name;
  std::string rows;  // SQL adding the library's rows
};

// Each entry is loaded alone into an emptied table, so ids need to be unique only within an entry.
// Values a writer could get wrong are mixed on purpose: a NUL in the middle of a text with a z
// after it, the largest and smallest 64-bit integers, blobs and numbers in text columns, and ties
// inserted as t3, t1, t2, t0 that both lists must order alike.
std::vector<Library> odd_libraries() {
  return {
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
}

class ScriptsJsonTest : public DbTest {};

TEST_F(ScriptsJsonTest, TextListsEqualTheListOfValues) {
  // Both writers share one signature, so a single loop body can check them, each paired with the
  // shape it must give.
  const std::vector<std::pair<Code, Result<std::string> (*)(db::DbState&)>> lists = {
      {Code::kept, &db::select_scripts_json},
      {Code::left_out, &db::select_script_summaries_json},
  };
  for (const auto& [code, list] : lists) {
    for (const auto& c : odd_libraries()) {
      SCOPED_TRACE(::testing::Message() << c.name << (code == Code::kept ? "" : ", summaries"));
      // The second writer inserts the same libraries again, and rows left by an earlier library
      // would otherwise join this one's list.
      raw().exec("DELETE FROM scripts");
      if (!c.rows.empty()) raw().exec(c.rows);
      auto text = list(db());
      ASSERT_TRUE(text.has_value()) << text.error();
      // Built from the same rows straight after the text, with no write in between, so a
      // difference can come only from how the two lists are made.
      const std::string expected = listed_as_values(db(), code);
      EXPECT_EQ(*text, expected);
      // Whatever reads the answer gets the same records, keys in the same order.
      auto parsed = ordered_json::parse(*text, nullptr, false);
      // With exceptions turned off, broken JSON parses to a discarded value instead of throwing,
      // so the failure can print the text.
      ASSERT_FALSE(parsed.is_discarded()) << *text;
      EXPECT_EQ(parsed, ordered_json::parse(expected));
    }
  }
}

}  // namespace
}  // namespace dovex::testing
