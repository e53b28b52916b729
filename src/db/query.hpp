#pragma once

// One-statement operations: each takes the lock, prepares its statement anew,
// runs it and releases the lock.

#include <cstdint>
#include <string_view>

#include "db/db_state.hpp"

namespace dovex::db {

inline Status execute(DbState& db, std::string_view sql, Params params = {}) {
  return db.with_connection([&](Connection& conn) { return conn.execute(sql, params); });
}

inline Result<std::int64_t> execute_counted(DbState& db, std::string_view sql, Params params = {}) {
  return db.with_connection([&](Connection& conn) { return conn.execute_counted(sql, params); });
}

// A list the pages show: its rows are read leniently, so a row with an odd
// value is listed with that field's default instead of failing the whole list.
template <class Map>
auto query_list(DbState& db, std::string_view sql, Params params, Map&& map)
    -> Result<std::vector<mapped_t<Map>>> {
  return db.with_connection([&](Connection& conn) -> Result<std::vector<mapped_t<Map>>> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    return stmt->collect(params, map, ReadMode::lenient);
  });
}

template <class Map>
auto query_first(DbState& db, std::string_view sql, Params params, Map&& map)
    -> Result<std::optional<mapped_t<Map>>> {
  return db.with_connection([&](Connection& conn) -> Result<std::optional<mapped_t<Map>>> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    return stmt->first(params, map);
  });
}

}  // namespace dovex::db
