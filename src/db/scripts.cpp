/*
 * Reads and writes the scripts table and turns its rows into Script records or straight into JSON
 * text. Every SELECT of whole scripts names kScriptColumns, and both read_script_row and
 * append_script_row_json pick columns by their number in that list, so the three must change
 * together. Functions taking a DbState reach the connection through it, while those taking a
 * Connection run inside whatever transaction the caller has open. The JSON lists first sort the
 * row ids, then fetch the rows one by one under a ReadSnapshot and append them to a single string.
 */
#include "db/scripts.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "db/input_fields.hpp"
#include "db/query.hpp"
#include "json/write.hpp"
#include "util/ids.hpp"

namespace dovex::db {

using json::optional_value;

// The member order is part of the result: append_script_json writes the same members in the same
// order by hand, and append_script_row_json does so from columns. A new field goes into all three
// at the same place, or the texts no longer match.
nlohmann::ordered_json to_json(const Script& s) {
  return {
      {"id", s.id},
      {"origin_id", s.origin_id},
      {"name", s.name},
      {"description", s.description},
      {"code", s.code},
      {"group_name", optional_value(s.group_name)},
      {"script_type", s.script_type},
      {"browser_channel", s.browser_channel},
      {"browser_keep_open", s.browser_keep_open},
      {"created_at", s.created_at},
      {"updated_at", s.updated_at},
      {"favorite", s.favorite},
      {"execution_count", s.execution_count},
      {"last_status", optional_value(s.last_status)},
      {"last_executed_at", optional_value(s.last_executed_at)},
      {"sort_order", s.sort_order},
  };
}

namespace {

// Writes the comma first, so it fits only after an earlier member; that is why each object opens
// with its id written by hand. The key goes out unescaped and so must be a plain name: for name it
// appends ,"name": and the value follows.
void append_key(std::string& out, std::string_view key) {
  out += ",\"";
  out += key;
  out += "\":";
}

void append_text(std::string& out, std::string_view key, std::string_view value) {
  append_key(out, key);
  json::append_quoted(out, value);
}

// An empty optional becomes null, while an empty string stays a pair of quotes, so a reader of the
// JSON can tell no group from a group with an empty name.
void append_optional_text(std::string& out, std::string_view key,
                          const std::optional<std::string>& value) {
  append_key(out, key);
  if (value) {
    json::append_quoted(out, *value);
  } else {
    out += "null";
  }
}

void append_number(std::string& out, std::string_view key, std::int64_t value) {
  append_key(out, key);
  out += fmt::format_int(value).str();
}

void append_flag(std::string& out, std::string_view key, bool value) {
  append_key(out, key);
  out += value ? "true" : "false";
}

}  // namespace

// Appends to whatever out already holds and never clears it, so a caller can build a larger text
// around the object.
void append_script_json(std::string& out, const Script& s) {
  out += "{\"id\":";
  json::append_quoted(out, s.id);
  append_text(out, "origin_id", s.origin_id);
  append_text(out, "name", s.name);
  append_text(out, "description", s.description);
  append_text(out, "code", s.code);
  append_optional_text(out, "group_name", s.group_name);
  append_text(out, "script_type", s.script_type);
  append_text(out, "browser_channel", s.browser_channel);
  append_flag(out, "browser_keep_open", s.browser_keep_open);
  append_text(out, "created_at", s.created_at);
  append_text(out, "updated_at", s.updated_at);
  append_flag(out, "favorite", s.favorite);
  append_number(out, "execution_count", s.execution_count);
  append_optional_text(out, "last_status", s.last_status);
  append_optional_text(out, "last_executed_at", s.last_executed_at);
  append_number(out, "sort_order", s.sort_order);
  out += '}';
}

// The numbers are places in kScriptColumns, not in the struct: origin_id comes from column 11 and
// sort_order from 12. A bad column does not stop the reading; its getter returns an empty value
// and a strict reader notes the first error, so finish has to come last.
Result<Script> read_script_row(RowReader& r) {
  Script s;
  s.id = r.text(0);
  // Scripts stored before origins existed are their own origin.
  s.origin_id = r.opt_text(11).value_or(s.id);
  s.name = r.text(1);
  s.description = r.text(2);
  s.code = r.text(3);
  s.group_name = r.opt_text(4);
  // NULL in these two columns gives the fallback, and so does a value of another type in a lenient
  // read. append_script_row_json repeats the same two words, so change them in both places.
  s.script_type = r.opt_text(13).value_or("standard");
  s.browser_channel = r.opt_text(14).value_or("chrome");
  // Lenient: anything but a non-zero integer means "close the browser".
  s.browser_keep_open = r.try_i64(15).value_or(0) != 0;
  s.created_at = r.text(5);
  s.updated_at = r.text(6);
  s.favorite = r.boolean(7);
  s.execution_count = r.i64(8);
  s.last_status = r.opt_text(9);
  s.last_executed_at = r.opt_text(10);
  s.sort_order = r.i64(12);
  return r.finish(std::move(s));
}

namespace {

// The column name is pasted into the SQL and must be a fixed word from this code; only the value
// is bound as a parameter.
Result<std::optional<Script>> select_one_script(DbState& db, std::string_view where,
                                                const std::string& value) {
  return query_first(db, fmt::format("SELECT {} FROM scripts WHERE {} = ?1", kScriptColumns, where),
                     {value}, read_script_row);
}

// Shared by the two update functions below, which must bind in this order with the id last.
// Origin, type, browser settings, favorite and position stay as they are. An id that matches no
// row changes nothing and is no SQL error.
constexpr std::string_view kUpdateScriptSql =
    "UPDATE scripts SET name = ?1, description = ?2, code = ?3, group_name = ?4, updated_at = ?5 "
    "WHERE id = ?6";

}  // namespace

Result<std::optional<Script>> select_script(DbState& db, const std::string& id) {
  return select_one_script(db, "id", id);
}

Result<std::vector<Script>> select_scripts_by_origins(DbState& db,
                                                      const std::vector<std::string>& origin_ids) {
  return db.with_connection(
      [&](Connection& conn) { return select_scripts_of_origins(conn, origin_ids); });
}

Result<std::vector<Script>> select_scripts_of_origins(Connection& conn,
                                                      const std::vector<std::string>& origin_ids) {
  // The list travels as one JSON array, however long it is.
  auto stmt = DOVEX_TRY(conn.prepare(
      fmt::format("SELECT {} FROM scripts WHERE origin_id IN (SELECT value FROM json_each(?1)) "
                  "ORDER BY created_at ASC, rowid ASC",
                  kScriptColumns)));
  // Two origins a and b are bound as the single text ["a","b"], which json_each turns back into
  // rows. An empty list becomes [] and matches nothing, and an origin named twice still yields
  // each of its scripts once, because IN only tests membership.
  return stmt.collect({json::compact_text(nlohmann::json(origin_ids))}, read_script_row);
}

Result<std::optional<Script>> select_script_row(Connection& conn, const std::string& id) {
  auto stmt =
      DOVEX_TRY(conn.prepare(fmt::format("SELECT {} FROM scripts WHERE id = ?1", kScriptColumns)));
  return stmt.first({id}, read_script_row);
}

namespace {

// Ties are broken by the row, so the list's order is one order, however it is read.
constexpr std::string_view kListOrder = "group_name ASC, updated_at DESC, rowid ASC";

// SQLite sorts NULL before text in ascending order, so scripts without a group head the list;
// within a group the latest updated_at comes first.
std::string select_all_sql() {
  return fmt::format("SELECT {} FROM scripts ORDER BY {}", kScriptColumns, kListOrder);
}

// A library's list is about as long as the file that holds it. Taking that
// room at once spares a list of megabytes the copies and fresh pages of
// growing step by step, which cost more than reading the rows.
std::size_t expected_list_size(Connection& conn) {
  // 256 MiB, the most that is reserved ahead. A file of 1000 pages of 4096 bytes asks for
  // 4,096,000 bytes, while a file of several gigabytes is held to this cap.
  constexpr std::int64_t kMost = std::int64_t{256} << 20;
  auto stmt = conn.prepare(
      "SELECT (SELECT page_count FROM pragma_page_count()) * "
      "(SELECT page_size FROM pragma_page_size())");
  // The size is only a hint for reserve, so a failure here gives 0 and the list is still built,
  // merely growing as it goes.
  if (!stmt) return 0;
  auto bytes = stmt->first({}, [](RowReader& r) { return r.finish(r.try_i64(0).value_or(0)); });
  if (!bytes || !*bytes) return 0;
  return static_cast<std::size_t>(std::clamp<std::int64_t>(**bytes, 0, kMost));
}

// Lenient column reads written as JSON members, with the defaults read_script_row
// gives odd values, so the text equals what append_script_json writes of the record.
class RowJsonWriter {
 public:
  // Keeps references to the text and the row, so both must outlive the writer, and it serves only
  // the row the statement stands on.
  RowJsonWriter(std::string& out, const RowReader& row) : out_(out), row_(row) {}

  void text(std::string_view key, int col, std::string_view fallback = {}) {
    append_key(out_, key);
    // The view may point into scratch_, which the next read can overwrite, so it is written out
    // before anything else is read. A column that holds no text gives the fallback.
    json::append_quoted(out_, row_.try_text_view(col, scratch_).value_or(fallback));
  }
  void optional_text(std::string_view key, int col) {
    append_key(out_, key);
    if (auto value = row_.try_text_view(col, scratch_)) {
      json::append_quoted(out_, *value);
    } else {
      out_ += "null";
    }
  }
  // A text column that falls back to another column's text.
  void text_or_column(std::string_view key, int col, int fallback_col) {
    // This first read only tests whether the column holds text; text then reads it again. Testing
    // for NULL alone would not do, since a number in the column must also lead to the fallback, as
    // it does for opt_text in a lenient read.
    if (row_.try_text_view(col, scratch_)) {
      text(key, col);
    } else {
      text(key, fallback_col);
    }
  }
  void number(std::string_view key, int col) {
    append_number(out_, key, row_.try_i64(col).value_or(0));
  }
  void flag(std::string_view key, int col) {
    // A missing or non-integer value counts as 0 and is written as false; any other integer, such
    // as 2 or -1, is written as true.
    append_flag(out_, key, row_.try_i64(col).value_or(0) != 0);
  }

 private:
  std::string& out_;
  const RowReader& row_;
  std::string scratch_;
};

enum class ListedCode { kept, left_out };

// A row selected with kScriptColumns, written straight from its columns as
// append_script_json writes the record read_script_row makes of it (without
// its code when that is left out).
void append_script_row_json(std::string& out, const RowReader& row, ListedCode code) {
  out += "{\"id\":";
  std::string scratch;
  // The id is written by hand because append_key would put a comma right after the opening brace.
  json::append_quoted(out, row.try_text_view(0, scratch).value_or(""));
  RowJsonWriter w(out, row);
  // A row without an origin shows its own id here, the same rule read_script_row applies.
  w.text_or_column("origin_id", 11, 0);
  w.text("name", 1);
  w.text("description", 2);
  if (code == ListedCode::kept) w.text("code", 3);
  w.optional_text("group_name", 4);
  w.text("script_type", 13, "standard");
  w.text("browser_channel", 14, "chrome");
  w.flag("browser_keep_open", 15);
  w.text("created_at", 5);
  w.text("updated_at", 6);
  w.flag("favorite", 7);
  w.number("execution_count", 8);
  w.optional_text("last_status", 9);
  w.optional_text("last_executed_at", 10);
  w.number("sort_order", 12);
  out += '}';
}

// The rows in the list's order. Sorting whole rows (a kilobyte of code each)
// costs SQLite more than reading them, so only the keys and row ids are sorted.
Result<std::vector<std::int64_t>> listed_row_ids(Connection& conn) {
  auto stmt =
      DOVEX_TRY(conn.prepare(fmt::format("SELECT rowid FROM scripts ORDER BY {}", kListOrder)));
  return stmt.collect({}, [](RowReader& r) { return r.finish(r.try_i64(0).value_or(0)); });
}

// Both reads see one state of the file, also when another process writes in between.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Connection& conn) : conn_(conn) {
    // Inside a transaction of the caller began_ stays false, so the destructor leaves that
    // transaction alone. If BEGIN fails, the reads still go ahead, just without a shared state.
    began_ = !conn.in_transaction() && conn.execute("BEGIN").has_value();
  }
  // A transaction left open would refuse every later one on this connection.
  ~ReadSnapshot() {
    if (began_ && !conn_.execute("COMMIT")) (void)conn_.execute("ROLLBACK");
  }
  // A copy would end the same transaction a second time.
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  Connection& conn_;
  bool began_ = false;
};

// Room for the list's text: with the code, about the file's size; without
// it, a few hundred bytes a script.
std::size_t expected_text_size(Connection& conn, std::size_t scripts, ListedCode code) {
  // A guess for one script without its code: 1000 scripts reserve 512,000 bytes, and longer text
  // simply makes the string grow.
  constexpr std::size_t kSummaryBytes = 512;
  return code == ListedCode::kept ? expected_list_size(conn) : scripts * kSummaryBytes;
}

Result<std::string> select_listed_json(DbState& db, ListedCode code) {
  // Rows are read leniently, as every list is (query_list), one by one in the
  // list's order and written straight into the answer.
  return db.with_connection([&](Connection& conn) -> Result<std::string> {
    // Declared before the statement, so that on leaving the statement is finalized first and the
    // transaction ends after it.
    ReadSnapshot snapshot(conn);
    const auto order = DOVEX_TRY(listed_row_ids(conn));
    // Prepared once and bound anew for each row id, which spares parsing the SQL for every script.
    auto stmt = DOVEX_TRY(
        conn.prepare(fmt::format("SELECT {} FROM scripts WHERE rowid = ?1", kScriptColumns)));
    std::string out = "[";
    out.reserve(expected_text_size(conn, order.size(), code));
    for (std::int64_t rowid : order) {
      DOVEX_CHECK(stmt.bind({rowid}));
      // A row id that no longer finds a row is skipped. That can matter when no snapshot could be
      // opened and the row went away after the ids were read.
      if (!DOVEX_TRY(stmt.step())) continue;
      // The text starts as a lone bracket, so a size above 1 means an object is already there.
      // This sets commas between objects only, also when the first ids were skipped, and an empty
      // table gives [].
      if (out.size() > 1) out += ',';
      append_script_row_json(out, stmt.row(ReadMode::lenient), code);
    }
    out += ']';
    return out;
  });
}

}  // namespace

// Builds full records in the same order as the JSON lists; both take it from kListOrder.
Result<std::vector<Script>> select_scripts(DbState& db) {
  return query_list(db, select_all_sql(), {}, read_script_row);
}

Result<std::string> select_scripts_json(DbState& db) {
  return select_listed_json(db, ListedCode::kept);
}

Result<std::string> select_script_summaries_json(DbState& db) {
  return select_listed_json(db, ListedCode::left_out);
}

Result<std::int64_t> next_script_position(Connection& conn) {
  // MAX over an empty table is NULL, which becomes -1 and so gives position 0. With a highest
  // position of 7 the result is 8; gaps left by deleted scripts are not filled again.
  auto stmt = conn.prepare("SELECT COALESCE(MAX(sort_order), -1) FROM scripts");
  if (!stmt) return fail(stmt.error());
  auto highest = stmt->first({}, [](RowReader& r) { return r.finish(r.i64(0)); });
  if (!highest) return fail(highest.error());
  if (!*highest) return fail(std::string(kNoRowsError));
  return **highest + 1;
}

Status insert_script(DbState& db, const NewScriptRow& row) {
  // Both statements run under one hold of the lock, so no other insert can
  // take the same position in between.
  return db.with_connection([&](Connection& conn) { return insert_script_row(conn, row); });
}

// Finding the position and inserting are two statements, so the caller must keep the connection to
// itself across the call.
Status insert_script_row(Connection& conn, const NewScriptRow& row) {
  auto position = next_script_position(conn);
  if (!position) return fail(position.error());
  return insert_script_row_at(conn, row, *position);
}

// Eleven columns take ten values, because ?9 fills both created_at and updated_at. Columns not
// named here, such as favorite and execution_count, get the defaults of the table.
Status insert_script_row_at(Connection& conn, const NewScriptRow& row, std::int64_t position) {
  return conn.execute(
      "INSERT INTO scripts (id, origin_id, name, description, code, group_name, script_type, "
      "browser_channel, created_at, updated_at, sort_order) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, ?10)",
      {row.id, row.origin_id, row.name, row.description, row.code, row.group_name, row.script_type,
       row.browser_channel, row.timestamp, position});
}

Status update_script_row(DbState& db, const ScriptRowUpdate& u) {
  return execute(db, kUpdateScriptSql,
                 {u.name, u.description, u.code, u.group_name, u.updated_at, u.id});
}

Status update_imported_script_row(Connection& conn, const ScriptRowUpdate& u) {
  return conn.execute(kUpdateScriptSql,
                      {u.name, u.description, u.code, u.group_name, u.updated_at, u.id});
}

// Leaves updated_at alone, so changing the browser setting does not move the script within its
// group in the list.
Status update_browser_keep_open_row(Connection& conn, const std::string& id, bool keep_open) {
  return conn.execute("UPDATE scripts SET browser_keep_open = ?1 WHERE id = ?2", {keep_open, id});
}

Status delete_script_row(DbState& db, const std::string& id) {
  return execute(db, "DELETE FROM scripts WHERE id = ?1", {id});
}

// The scripts stay and only lose their group. The new updated_at also counts in the list order,
// where they now stand among the ungrouped ones.
Result<std::int64_t> clear_script_group(DbState& db, const std::string& group_name,
                                        const std::string& updated_at) {
  return execute_counted(
      db, "UPDATE scripts SET group_name = NULL, updated_at = ?1 WHERE group_name = ?2",
      {updated_at, group_name});
}

// A group exists only as a name on its scripts, so renaming one to a name already in use merges
// the two, and nothing stored tells them apart afterwards.
Result<std::int64_t> rename_script_group(DbState& db, const std::string& old_name,
                                         const std::string& new_name,
                                         const std::string& updated_at) {
  return execute_counted(
      db, "UPDATE scripts SET group_name = ?1, updated_at = ?2 WHERE group_name = ?3",
      {new_name, updated_at, old_name});
}

// Deletes the scripts themselves, not just their grouping. Scripts whose group is NULL are never
// matched, since NULL equals nothing in SQL.
Result<std::int64_t> delete_group_scripts(DbState& db, const std::string& group_name) {
  return execute_counted(db, "DELETE FROM scripts WHERE group_name = ?1", {group_name});
}

Status update_script_order(DbState& db, const std::vector<std::string>& ids) {
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&]() -> Status {
      auto stmt = conn.prepare("UPDATE scripts SET sort_order = ?1 WHERE id = ?2");
      if (!stmt) return fail(stmt.error());
      // The index becomes the position: the ids b, a store 0 for b and 1 for a. Unknown ids match
      // no row, an id named twice keeps its later position, and scripts not named keep their old
      // one, which may then equal a new one.
      for (std::size_t position = 0; position < ids.size(); ++position) {
        auto done = stmt->run({static_cast<std::int64_t>(position), ids[position]});
        if (!done) return done;
      }
      return {};
    });
  });
}

Result<bool> flip_script_favorite(DbState& db, const std::string& id) {
  return db.with_connection([&](Connection& conn) -> Result<bool> {
    // Any value other than 0 turns into 0, so a stored 5 counts as set and is cleared; only 0
    // becomes 1.
    auto flipped = conn.execute(
        "UPDATE scripts SET favorite = CASE WHEN favorite = 0 THEN 1 ELSE 0 END WHERE id = ?1",
        {id});
    if (!flipped) return fail(flipped.error());
    auto stmt = conn.prepare("SELECT favorite FROM scripts WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    auto value = stmt->first({id}, [](RowReader& r) { return r.finish(r.i64(0)); });
    if (!value) return fail(value.error());
    // The update says nothing about an unknown id, as it just matches no row. Reading the value
    // back is what reveals it, and the caller then gets the no-rows error.
    if (!*value) return fail(std::string(kNoRowsError));
    return **value != 0;
  });
}

Status update_script_browser_channel(DbState& db, const std::string& id,
                                     const std::string& channel) {
  return execute(db, "UPDATE scripts SET browser_channel = ?1 WHERE id = ?2", {channel, id});
}

Status update_script_browser_keep_open(DbState& db, const std::string& id, bool keep_open) {
  return execute(db, "UPDATE scripts SET browser_keep_open = ?1 WHERE id = ?2", {keep_open, id});
}

// Favorite, execution count and last run are not named in the insert, so the copy starts with the
// defaults of the table, and both of its times are now.
Status insert_script_copy(DbState& db, const Script& source, const std::string& new_id,
                          const std::string& new_name, const std::string& now) {
  return db.with_connection([&](Connection& conn) {
    return conn.transaction([&]() -> Status {
      auto position = next_script_position(conn);
      if (!position) return fail(position.error());
      // The copy is a script of its own: it does not share the source's origin.
      auto inserted = conn.execute(
          "INSERT INTO scripts (id, origin_id, name, description, code, group_name, script_type, "
          "browser_channel, browser_keep_open, created_at, updated_at, sort_order) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, ?11)",
          {new_id, new_uuid_v4(), new_name, source.description, source.code, source.group_name,
           source.script_type, source.browser_channel, source.browser_keep_open, now, *position});
      if (!inserted) return inserted;
      // Runs after the insert and in the same transaction, so the new script already exists when
      // its fields are written and both belong to one unit of work.
      return copy_input_fields(conn, source.id, new_id);
    });
  });
}

}  // namespace dovex::db
