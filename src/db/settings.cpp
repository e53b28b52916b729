/*
 * Reads and stores single text settings by key, one statement for each call.
 */
#include "db/settings.hpp"

#include "db/query.hpp"

namespace dovex::db {

Result<std::optional<std::string>> select_setting(DbState& db, const std::string& key) {
  return query_first(db, "SELECT value FROM settings WHERE key = ?1", {key},
                     [](RowReader& r) { return r.finish(r.text(0)); });
}

// Needs a unique key column for the conflict clause; storing a key again replaces its value in
// place.
Status upsert_setting(DbState& db, const std::string& key, const std::string& value) {
  return execute(db,
                 "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET "
                 "value = excluded.value",
                 {key, value});
}

}  // namespace dovex::db
