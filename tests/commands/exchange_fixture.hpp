/*
 * Drives the script and field commands through the harness, so the rows a test starts from have
 * gone through the same commands a user's would, and offers raw SQL and plain file reads to alter
 * or check the outcome without them. A test calls add_script first, because save_fields needs the
 * id it returns. The database and the files that path and write name sit in one test directory,
 * dir_.
 */
#pragma once

// The export and import commands over a real database and real files.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "commands/command_harness.hpp"
#include "support/raw_sqlite.hpp"

namespace dovex::testing {

class ExchangeTest : public CommandTest {
 protected:
  using json = nlohmann::json;

  std::string add_script(const std::string& name, const std::string& code = "print(1)",
                         const std::optional<std::string>& group = std::nullopt) {
    json req = {{"name", name}, {"description", "d-" + name}, {"code", code}};
    // Without a group the key is left out of the request, while an empty string is sent as a
    // category of its own.
    if (group) req["group_name"] = *group;
    return ok("create_script", {{"req", req}})["id"].get<std::string>();
  }

  // One field definition as the field editor saves it.
  static json field(const std::string& name, const std::string& type = "text",
                    const std::optional<std::string>& default_value = std::nullopt) {
    // The empty script_id and the zero sort_order only fill the shape; save_fields overwrites
    // both.
    return {{"script_id", ""},
            {"name", name},
            {"label", "L-" + name},
            {"field_type", type},
            {"required", false},
            {"options", nullptr},
            {"sort_order", 0},
            {"timing", "preset"},
            {"multiple", false},
            {"extensions", nullptr},
            {"min_val", nullptr},
            {"max_val", nullptr},
            {"integer_only", false},
            {"pattern", nullptr},
            {"default_value", default_value ? json(*default_value) : json(nullptr)},
            {"allow_empty", false}};
  }

  // Works on its own copy of the array and numbers the fields in array order, so three fields get
  // sort_order 0, 1 and 2.
  void save_fields(const std::string& script_id, json fields) {
    int position = 0;
    for (auto& f : fields) {
      f["script_id"] = script_id;
      f["sort_order"] = position++;
    }
    ok("save_input_fields", {{"scriptId", script_id}, {"fields", fields}});
  }

  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  std::string write(const std::string& name, const std::string& text) const {
    return dir_.write(name, text).string();
  }

  // Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string.
  static std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  RawSqlite raw() { return RawSqlite(dir_ / "dovex.db"); }

  // COUNT(*) yields a row even for an empty table, so there is a value to dereference.
  int script_count() { return std::stoi(*raw().scalar("SELECT COUNT(*) FROM scripts")); }
};

}  // namespace dovex::testing
