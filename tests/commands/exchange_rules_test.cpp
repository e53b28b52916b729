// What the library stores, its export brings back: scripts at the limits of
// the rules, and scripts an earlier version stored beyond them, go out and
// come in again; what no import takes is refused by the export rather than
// written; and no export is larger than an import reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/exchange_fixture.hpp"
#include "db/input_fields.hpp"
#include "db/scripts.hpp"
#include "exchange/export_files.hpp"
#include "exchange/export_parse.hpp"
#include "exchange/exports.hpp"
#include "exchange/imports.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using Passwords = std::vector<std::optional<std::string>>;

std::string characters(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "あ";
  return text;
}

class ExchangeRulesTest : public ExchangeTest {
 protected:
  std::string create(const json& req) {
    return json::parse(ok("create_script", {{"req", req}}).dump())["id"];
  }

  json origins() {
    json all = json::array();
    for (const auto& row : raw().query("SELECT origin_id FROM scripts")) all.push_back(*row[0]);
    return all;
  }

  // The scripts of another library after importing the file there.
  std::vector<db::Script> imported_elsewhere(const fs::path& file,
                                             const std::optional<std::string>& password) {
    TempDir other_dir;
    auto other = db::init_db(other_dir / "dovex.db");
    EXPECT_TRUE(other.has_value());
    std::vector<std::string> selected;
    for (const auto& origin : origins()) selected.push_back(origin);
    auto preview = exchange::check_import(**other, file, password);
    EXPECT_TRUE(preview.has_value()) << preview.error();
    auto imported = exchange::import_bundle(**other, file, password, selected, std::nullopt);
    EXPECT_TRUE(imported.has_value()) << imported.error();
    auto scripts = db::select_scripts(**other);
    EXPECT_TRUE(scripts.has_value());
    for (const auto& script : *scripts) {
      auto fields = db::select_input_fields(**other, script.id);
      fields_of_[script.name] = fields ? fields->size() : 0;
    }
    (void)db::close_db(**other);
    return scripts.value_or(std::vector<db::Script>{});
  }

  std::map<std::string, std::size_t> fields_of_;
};

// Store, export, import: every value the commands take at the limits, the
// blank code of a new browser script among them, comes back the same.
TEST_F(ExchangeRulesTest, WhatTheLibraryStoresComesBackFromItsExport) {
  const std::string category = characters(10'000);
  const std::string at_limits = create({{"name", characters(10'000)},
                                        {"description", characters(10'000)},
                                        {"code", "print(1)"},
                                        {"group_name", category}});
  create({{"name", "Browser Automation"},
          {"description", ""},
          {"code", ""},
          {"group_name", category},
          {"script_type", "browser"}});
  create({{"name", " padded "}, {"description", ""}, {"code", " \n\t"}, {"group_name", category}});
  json fields = json::array();
  for (const char* type : {"text", "number", "select", "file", "directory", "checkbox", "date",
                           "username", "password"}) {
    for (const char* timing : {"preset", "runtime"}) {
      json f = field(std::string(type) + "-" + timing, type);
      f["timing"] = timing;
      fields.push_back(f);
    }
  }
  save_fields(at_limits, fields);

  for (const auto& password : Passwords{std::nullopt, "pw"}) {
    const auto file = path(password ? "encrypted.dovex" : "plain.dovex");
    json args = {{"category", category}, {"path", file.string()}, {"includeDefaults", true}};
    if (password) args["password"] = *password;
    EXPECT_EQ(ok(password ? "export_category_encrypted" : "export_category", args), 3);

    fields_of_.clear();
    const auto scripts = imported_elsewhere(file, password);
    ASSERT_EQ(scripts.size(), 3u);
    auto original = db::select_scripts(db());
    ASSERT_TRUE(original.has_value());
    for (const auto& copy : scripts) {
      const auto source =
          std::find_if(original->begin(), original->end(),
                       [&](const db::Script& s) { return s.origin_id == copy.origin_id; });
      ASSERT_NE(source, original->end());
      EXPECT_EQ(copy.name, source->name);
      EXPECT_EQ(copy.description, source->description);
      EXPECT_EQ(copy.code, source->code);
      EXPECT_EQ(copy.group_name, source->group_name);
      EXPECT_EQ(copy.script_type, source->script_type);
    }
    EXPECT_EQ(fields_of_[characters(10'000)], 18u);
  }
}

// A script as an earlier version stored it (raw rows, without the rules)
// comes back whole from its export, plain or encrypted, alone or with its
// category: a blank name, texts over the limits. A field type outside the set
// travels as "text", which is how such a field is drawn and run, with its
// default; a timing outside its set (none, another case) as "preset", which
// is how the field is shown. A type outside the set travels as "standard",
// how it runs.
TEST_F(ExchangeRulesTest, AScriptStoredBeforeTheRulesComesBackFromItsExport) {
  const std::vector<std::string> cases = {
      "scripts SET name = ''",
      "scripts SET name = ' '",
      "scripts SET name = replace(hex(zeroblob(10001)), '00', 'n')",
      "scripts SET description = replace(hex(zeroblob(10001)), '00', 'd')",
      "scripts SET group_name = replace(hex(zeroblob(10001)), '00', 'g')",
      "scripts SET script_type = '../../../etc/passwd'",
      "input_fields SET timing = ''",
      "input_fields SET timing = 'Runtime'",
      "input_fields SET timing = 'later'",
  };
  for (const auto& set : cases) {
    raw().exec("DELETE FROM scripts");
    const std::string id = add_script("Old", "print(1)", "Cat");
    save_fields(id, json::array({field("secret", "text", "kept default")}));
    raw().exec("UPDATE input_fields SET field_type = 'Password'");
    raw().exec("UPDATE " + set);
    auto stored = db::select_script(db(), id);
    ASSERT_TRUE(stored && *stored);
    const db::Script& old = **stored;

    for (const auto& password : Passwords{std::nullopt, "pw"}) {
      SCOPED_TRACE(set + (password ? " encrypted" : " plain"));
      const auto single = path("single.dovex");
      const auto category = path("category.dovex");
      json args = {{"id", id}, {"path", single.string()}, {"includeDefaults", true}};
      json category_args = {
          {"category", *old.group_name}, {"path", category.string()}, {"includeDefaults", true}};
      if (password) args["password"] = category_args["password"] = *password;
      ok(password ? "export_script_encrypted" : "export_script", args);
      EXPECT_EQ(ok(password ? "export_category_encrypted" : "export_category", category_args), 1);

      // The single file into another library, then the category's file there.
      TempDir other_dir;
      auto other = db::init_db(other_dir / "dovex.db");
      ASSERT_TRUE(other.has_value());
      auto preview = exchange::check_import(**other, single, password);
      ASSERT_TRUE(preview.has_value()) << preview.error();
      EXPECT_EQ(preview->import_name, old.name);
      auto imported = exchange::import_script(**other, single, "new", password);
      ASSERT_TRUE(imported.has_value()) << imported.error();
      auto bundle =
          exchange::import_bundle(**other, category, password, {old.origin_id}, std::nullopt);
      ASSERT_TRUE(bundle.has_value()) << bundle.error();
      EXPECT_EQ(bundle->updated, std::vector<std::string>{imported->id});

      auto back = db::select_script(**other, imported->id);
      ASSERT_TRUE(back && *back);
      EXPECT_EQ((*back)->name, old.name);
      EXPECT_EQ((*back)->description, old.description);
      EXPECT_EQ((*back)->code, old.code);
      EXPECT_EQ((*back)->group_name, old.group_name);
      EXPECT_EQ((*back)->script_type, "standard");
      auto fields = db::select_input_fields(**other, imported->id);
      ASSERT_TRUE(fields && fields->size() == 1u);
      EXPECT_EQ((*fields)[0].field_type, "text");
      EXPECT_EQ((*fields)[0].timing, "preset");
      EXPECT_EQ((*fields)[0].default_value, "kept default");
      (void)db::close_db(**other);
    }
  }
}

// What no stored script may hold is refused by the export, naming the
// script, and nothing is written: an import would refuse it.
TEST_F(ExchangeRulesTest, ExportRefusesWhatNoImportTakes) {
  struct Case {
    std::string table;
    std::string set;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"scripts", "name = 'Old' || char(0)",
       std::string("Script \"Old") + '\0' +
           "\" cannot be exported: Script name must not contain a NUL character"},
      {"scripts", "group_name = 'Cat' || char(0)",
       R"(Script "Old" cannot be exported: Category must not contain a NUL character)"},
      {"input_fields", "name = 'f' || char(0)",
       R"(Script "Old" cannot be exported: Field name must not contain a NUL character)"},
  };
  for (const auto& c : cases) {
    raw().exec("DELETE FROM scripts");
    const std::string id = add_script("Old", "print(1)", "Cat");
    save_fields(id, json::array({field("f")}));
    raw().exec("UPDATE " + c.table + " SET " + c.set);
    const auto file = path("old.dovex");
    EXPECT_EQ(
        error("export_script", {{"id", id}, {"path", file.string()}, {"includeDefaults", true}}),
        c.error)
        << c.set;
    const std::string category = c.set.starts_with("group_name") ? std::string("Cat\0", 4) : "Cat";
    EXPECT_EQ(error("export_category_encrypted", {{"category", category},
                                                  {"path", file.string()},
                                                  {"includeDefaults", true},
                                                  {"password", "pw"}}),
              c.error)
        << c.set;
    EXPECT_FALSE(fs::exists(file)) << c.set;
  }
}

// A single script's file whose script holds neither a name nor code is what
// an import refuses as a file without its script: the export refuses such a
// script, stored by an earlier version, by name rather than write a file that
// does not come back. With its category it travels, and comes back.
TEST_F(ExchangeRulesTest, AScriptWithNeitherNameNorCodeTravelsOnlyWithItsCategory) {
  const std::string id = add_script("Old", "print(1)", "Cat");
  raw().exec("UPDATE scripts SET name = ' ', code = ''");
  for (const auto& password : Passwords{std::nullopt, "pw"}) {
    SCOPED_TRACE(password ? "encrypted" : "plain");
    const auto single = path("single.dovex");
    const auto category = path("category.dovex");
    json args = {{"id", id}, {"path", single.string()}, {"includeDefaults", true}};
    json category_args = {
        {"category", "Cat"}, {"path", category.string()}, {"includeDefaults", true}};
    if (password) args["password"] = category_args["password"] = *password;
    EXPECT_EQ(error(password ? "export_script_encrypted" : "export_script", args),
              R"(Script " " cannot be exported: Script name and code are required)");
    EXPECT_FALSE(fs::exists(single));

    EXPECT_EQ(ok(password ? "export_category_encrypted" : "export_category", category_args), 1);
    const auto scripts = imported_elsewhere(category, password);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].name, " ");
    EXPECT_EQ(scripts[0].code, "");
  }
}

// One bound at both ends: an export of exactly the bound is written and read
// back, a byte less and it is refused before anything is written.
TEST_F(ExchangeRulesTest, NoExportIsLargerThanAnImportReads) {
  const std::string id = add_script("Sized", "print(1)", "Cat");
  for (const auto& password : Passwords{std::nullopt, "pw"}) {
    const auto file = path("sized.dovex");
    ASSERT_TRUE(exchange::export_category(db(), "Cat", file, true, password).has_value());
    const std::uint64_t size = fs::file_size(file);
    fs::remove(file);

    ASSERT_TRUE(exchange::export_category(db(), "Cat", file, true, password, size).has_value());
    EXPECT_EQ(fs::file_size(file), size);
    const auto text = exchange::read_export_text(file, size);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_TRUE(
        exchange::parse_export_file(*text, password, exchange::kPayloadKeyRounds).has_value());
    fs::remove(file);

    const std::string refused =
        "Export file would be too large to import (over " + std::to_string(size - 1) + " bytes)";
    auto category = exchange::export_category(db(), "Cat", file, true, password, size - 1);
    ASSERT_FALSE(category.has_value());
    EXPECT_EQ(category.error(), refused);
    auto single = exchange::export_script(db(), id, file, true, password, 100);
    ASSERT_FALSE(single.has_value());
    EXPECT_EQ(single.error(), "Export file would be too large to import (over 100 bytes)");
    EXPECT_FALSE(fs::exists(file));
  }
}

// A category larger than the bound of old (64 MiB) exports and imports again.
TEST_F(ExchangeRulesTest, ACategoryOverSixtyFourMebibytesComesBack) {
  // Stored straight away: through a command the code would be copied many
  // times over.
  const std::size_t code_size = 65 * 1024 * 1024 + 1;
  ASSERT_TRUE(db::insert_script(db(), {.id = "large",
                                       .origin_id = "large-origin",
                                       .name = "Large",
                                       .code = "#" + std::string(code_size - 1, 'x'),
                                       .group_name = "Big",
                                       .script_type = "standard",
                                       .browser_channel = "chrome",
                                       .timestamp = "2026-01-01T00:00:00+00:00"}));
  const auto file = path("big.dovex");
  EXPECT_EQ(ok("export_category",
               {{"category", "Big"}, {"path", file.string()}, {"includeDefaults", true}}),
            1);
  EXPECT_GT(fs::file_size(file), 64ull * 1024 * 1024);
  raw().exec("DELETE FROM scripts");
  EXPECT_EQ(ok("check_import", {{"path", file.string()}})["entries"].size(), 1u);
  const json selected = {"large-origin"};
  const json result =
      ok("import_bundle", {{"path", file.string()}, {"selectedOriginIds", selected}});
  ASSERT_EQ(result["imported"].size(), 1u);
  EXPECT_EQ(*raw().scalar("SELECT length(code) FROM scripts"), std::to_string(code_size));
}

}  // namespace
}  // namespace dovex::testing
