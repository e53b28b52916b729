#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/db_state.hpp"

namespace dovex::db {

struct Batch {
  std::string id;
  std::string name;
  std::string mode;  // "sequential" or "parallel"
  std::optional<std::string> group_name;
  std::int64_t execution_count = 0;
  std::string created_at;
  std::string updated_at;
};

struct BatchItem {
  std::string id;
  std::string batch_id;
  std::string script_id;
  std::int32_t sort_order = 0;
  std::optional<std::string> script_name;  // none when the script row is gone
};

struct BatchWithItems {
  Batch batch;
  std::vector<BatchItem> items;
};

nlohmann::ordered_json to_json(const Batch& batch);
nlohmann::ordered_json to_json(const BatchItem& item);
nlohmann::ordered_json to_json(const BatchWithItems& batch);

Result<std::vector<Batch>> select_batches(DbState& db);
Result<std::vector<BatchItem>> select_batch_items(DbState& db, const std::string& batch_id);
Status delete_batch_row(DbState& db, const std::string& batch_id);

Result<std::optional<Batch>> select_batch(DbState& db, const std::string& batch_id);

// The batch row and one item per script, in the order given, in one transaction.
Status insert_batch(DbState& db, const std::string& id, const std::string& name,
                    const std::string& mode, const std::optional<std::string>& group_name,
                    const std::vector<std::string>& script_ids, const std::string& now);
// Replaces the batch's members and items; answers whether the batch exists.
Result<bool> replace_batch(DbState& db, const std::string& id, const std::string& name,
                           const std::string& mode, const std::optional<std::string>& group_name,
                           const std::vector<std::string>& script_ids, const std::string& now);
// Counts one more run of the batch.
Status increment_batch_execution_count(DbState& db, const std::string& batch_id);

}  // namespace dovex::db
