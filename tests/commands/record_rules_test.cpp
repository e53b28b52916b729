// The library's one set of rules at each command that stores a record: a value
// an import would refuse, or one outside its set, is refused with its text and
// nothing is stored; the values at the limits are taken.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_harness.hpp"
#include "support/raw_sqlite.hpp"
#include "support/schedule_request.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;

// `count` characters of three bytes each: the limits count characters.
std::string characters(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "あ";
  return text;
}

const std::string kNul("a\0b", 3);

// The object with some members replaced or added.
json with(json object, const json& changes) {
  object.update(changes);
  return object;
}

class RecordRulesTest : public CommandTest {
 protected:
  RawSqlite raw() { return RawSqlite(dir_ / "dovex.db"); }

  std::string count(const std::string& table) {
    return *raw().scalar("SELECT COUNT(*) FROM " + table);
  }

  std::string create(json req) {
    req.merge_patch({{"description", ""}, {"code", "print(1)"}});
    return json::parse(ok("create_script", {{"req", req}}).dump())["id"];
  }

  static json field(const std::string& script_id, const std::string& name,
                    const std::string& type = "text", const std::string& timing = "preset") {
    return {{"script_id", script_id}, {"name", name},      {"label", name},
            {"field_type", type},     {"required", false}, {"sort_order", 0},
            {"timing", timing},       {"multiple", false}, {"integer_only", false}};
  }
};

struct Refused {
  std::string member;
  json value;
  std::string error;
};

// create_script and update_script store what an import takes back, no more.
TEST_F(RecordRulesTest, ScriptsAreStoredOnlyWithinTheRules) {
  const std::vector<Refused> cases = {
      {"name", "", "Script name cannot be empty"},
      {"name", " \t\u3000", "Script name cannot be empty"},
      {"name", kNul, "Script name must not contain a NUL character"},
      {"name", characters(10'001), "Script name is too long"},
      {"name", std::string(1 << 20, 'n'), "Script name is too long"},
      {"description", characters(10'001), "Script description is too long"},
      {"group_name", characters(10'001), "Category is too long"},
      {"group_name", kNul, "Category must not contain a NUL character"},
  };
  const std::string id = create({{"name", "Kept"}, {"group_name", "G"}});
  const json before = json::parse(ok("get_script", {{"id", id}}).dump());
  for (const auto& c : cases) {
    json req = {{"name", "n"}, {"description", "d"}, {"code", "print(1)"}};
    req[c.member] = c.value;
    EXPECT_EQ(error("create_script", {{"req", req}}), c.error) << c.member << " on create";
    req["id"] = id;
    EXPECT_EQ(error("update_script", {{"req", req}}), c.error) << c.member << " on update";
  }
  for (const auto& type : {"../../../etc/passwd", "", "Browser"}) {
    EXPECT_EQ(
        error("create_script",
              {{"req", {{"name", "n"}, {"description", ""}, {"code", ""}, {"script_type", type}}}}),
        std::string("Invalid script type \"") + type + "\" (expected \"standard\" or \"browser\")");
  }
  EXPECT_EQ(count("scripts"), "1");
  EXPECT_EQ(json::parse(ok("get_script", {{"id", id}}).dump()), before);

  // At the limits, and with blank code, as a new browser script starts.
  const json at_limits = {{"name", characters(10'000)},
                          {"description", characters(10'000)},
                          {"code", ""},
                          {"group_name", characters(10'000)}};
  json stored = json::parse(ok("update_script", {{"req", with(at_limits, {{"id", id}})}}).dump());
  EXPECT_EQ(stored["description"], at_limits["description"]);
  stored = json::parse(
      ok("create_script", {{"req", with(at_limits, {{"script_type", "browser"}})}}).dump());
  EXPECT_EQ(stored["script_type"], "browser");
  EXPECT_EQ(stored["code"], "");
}

// A copy holds what its source stores, a script stored before the rules
// included; only its new name is judged, so a name near the limit is refused
// and no copy is made.
TEST_F(RecordRulesTest, ADuplicateCopiesWhatIsStoredAndJudgesOnlyItsName) {
  const std::string long_name = create({{"name", characters(10'000)}});
  EXPECT_EQ(error("duplicate_script", {{"id", long_name}}), "Script name is too long");
  EXPECT_EQ(count("scripts"), "1");

  const std::string odd = create({{"name", "Odd"}});
  ok("save_input_fields", {{"scriptId", odd}, {"fields", {field(odd, "f")}}});
  raw().exec("UPDATE scripts SET script_type = 'evil' WHERE id = '" + odd + "'");
  raw().exec("UPDATE input_fields SET timing = 'later', field_type = 'Password'");
  const json copy = json::parse(ok("duplicate_script", {{"id", odd}}).dump());
  EXPECT_EQ(copy["name"], "Odd (コピー)");
  EXPECT_EQ(copy["script_type"], "evil");
  EXPECT_EQ(
      *raw().scalar("SELECT field_type || ' ' || timing FROM input_fields WHERE script_id = '" +
                    copy["id"].get<std::string>() + "'"),
      "Password later");

  const std::string plain = create({{"name", characters(9'994)}});
  EXPECT_EQ(json::parse(ok("duplicate_script", {{"id", plain}}).dump())["name"],
            characters(9'994) + " (コピー)");
}

// A script as an earlier version stored it, without the rules: a blank name,
// a description and a category over the limit, a field type outside the set.
// Its code and fields save, it copies, with what it holds kept whole; a value
// a command changes is judged as a new one.
TEST_F(RecordRulesTest, AScriptStoredBeforeTheRulesStaysEditableAndCopyable) {
  const std::string id = create({{"name", "Old"}});
  ok("save_input_fields", {{"scriptId", id}, {"fields", {field(id, "secret")}}});
  const std::string description = characters(10'001);
  const std::string category = characters(10'001);
  raw().exec("UPDATE scripts SET name = '', description = '" + description + "', group_name = '" +
             category + "'");
  raw().exec("UPDATE input_fields SET field_type = 'Password', timing = NULL");
  const json kept = {{"id", id},
                     {"name", ""},
                     {"description", description},
                     {"group_name", category},
                     {"code", "print('typed')"}};

  // The page sends back what it loaded, with the code typed.
  json stored = json::parse(ok("update_script", {{"req", kept}}).dump());
  EXPECT_EQ(stored["code"], "print('typed')");
  EXPECT_EQ(stored["name"], "");
  EXPECT_EQ(stored["description"], description);
  EXPECT_EQ(stored["group_name"], category);

  // What changes is judged; the rest stays as stored.
  const std::vector<Refused> changes = {
      {"name", " ", "Script name cannot be empty"},
      {"name", characters(10'001), "Script name is too long"},
      {"description", characters(10'002), "Script description is too long"},
      {"group_name", characters(10'002), "Category is too long"},
  };
  for (const auto& c : changes) {
    EXPECT_EQ(error("update_script", {{"req", with(kept, {{c.member, c.value}})}}), c.error)
        << c.member;
  }
  stored = json::parse(ok("update_script", {{"req", with(kept, {{"name", "Named"}})}}).dump());
  EXPECT_EQ(stored["name"], "Named");
  EXPECT_EQ(stored["description"], description);

  // The stored field comes back as the page loaded it, beside a new one.
  json fields = json::parse(ok("list_input_fields", {{"scriptId", id}}).dump());
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0]["field_type"], "Password");
  EXPECT_EQ(fields[0]["timing"], "preset");
  json loaded = field(id, "secret", "Password");
  ok("save_input_fields", {{"scriptId", id}, {"fields", {loaded, field(id, "added")}}});
  EXPECT_EQ(*raw().scalar("SELECT group_concat(field_type, ',') FROM (SELECT field_type FROM "
                          "input_fields ORDER BY name)"),
            "text,Password");
  EXPECT_EQ(
      error("save_input_fields", {{"scriptId", id}, {"fields", {field(id, "secret", "Pass")}}}),
      R"(Invalid type "Pass" of field "secret")");
  EXPECT_EQ(
      error("save_input_fields", {{"scriptId", id}, {"fields", {field(id, "added", "Password")}}}),
      R"(Invalid type "Password" of field "added")");

  raw().exec("UPDATE scripts SET name = ''");
  const json copy = json::parse(ok("duplicate_script", {{"id", id}}).dump());
  EXPECT_EQ(copy["name"], " (コピー)");
  EXPECT_EQ(copy["description"], description);
  EXPECT_EQ(copy["group_name"], category);
  EXPECT_EQ(*raw().scalar("SELECT field_type FROM input_fields WHERE name = 'secret' AND "
                          "script_id = '" +
                          copy["id"].get<std::string>() + "'"),
            "Password");
}

// A timing outside its set, as earlier versions stored it (none, another
// case), stays as stored while the page sends it back: the script's code and
// fields save beside it, and it copies. A new field's timing is judged.
TEST_F(RecordRulesTest, AStoredTimingOutsideItsSetStaysEditableAndCopyable) {
  for (const std::string timing : {"", "Runtime"}) {
    const std::string id = create({{"name", "Old " + timing}});
    ok("save_input_fields", {{"scriptId", id}, {"fields", {field(id, "f")}}});
    raw().exec("UPDATE input_fields SET timing = '" + timing + "' WHERE script_id = '" + id + "'");
    const auto timings = [this](const json& script_id) {
      return *raw().scalar(
          "SELECT group_concat(name || ':' || timing, ',') FROM (SELECT name, timing FROM "
          "input_fields WHERE script_id = '" +
          script_id.get<std::string>() + "' ORDER BY name)");
    };

    const json code = {{"id", id}, {"name", "Old " + timing}, {"description", ""}, {"code", "x"}};
    EXPECT_EQ(json::parse(ok("update_script", {{"req", code}}).dump())["code"], "x");
    ASSERT_EQ(ok("list_input_fields", {{"scriptId", id}})[0]["timing"], timing);
    ok("save_input_fields",
       {{"scriptId", id}, {"fields", {field(id, "f", "number", timing), field(id, "added")}}});
    EXPECT_EQ(timings(id), "added:preset,f:" + timing);
    EXPECT_EQ(
        error("save_input_fields",
              {{"scriptId", id}, {"fields", {field(id, "added", "text", timing)}}}),
        R"(Invalid timing ")" + timing + R"(" of field "added" (expected "preset" or "runtime"))");

    const json copy = json::parse(ok("duplicate_script", {{"id", id}}).dump());
    EXPECT_EQ(timings(copy["id"]), "added:preset,f:" + timing);
  }
}

// A field list with one field outside the rules is refused whole: the
// script keeps the fields it had.
TEST_F(RecordRulesTest, FieldsOutsideTheirSetsAreRefusedWhole) {
  const std::string id = create({{"name", "S"}});
  const std::string other = create({{"name", "Other"}});
  ok("save_input_fields", {{"scriptId", id}, {"fields", {field(id, "kept")}}});
  struct Case {
    json field;
    std::string error;
  };
  const std::vector<Case> cases = {
      {field(id, "a", "textarea"), R"(Invalid type "textarea" of field "a")"},
      {field(id, "a", ""), R"(Invalid type "" of field "a")"},
      {field(id, "a", "text", "sometimes"),
       R"(Invalid timing "sometimes" of field "a" (expected "preset" or "runtime"))"},
      {field(id, kNul), "Field name must not contain a NUL character"},
      {field(other, "a"), R"(Field "a" belongs to another script)"},
      {field("", "a"), R"(Field "a" belongs to another script)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        error("save_input_fields", {{"scriptId", id}, {"fields", {field(id, "new"), c.field}}}),
        c.error)
        << c.field.dump();
  }
  EXPECT_EQ(*raw().scalar("SELECT group_concat(name) FROM input_fields"), "kept");

  json every = json::array();
  for (const char* type : {"text", "number", "select", "file", "directory", "checkbox", "date",
                           "username", "password"}) {
    for (const char* timing : {"preset", "runtime"}) {
      every.push_back(field(id, std::string(type) + "-" + timing, type, timing));
    }
  }
  ok("save_input_fields", {{"scriptId", id}, {"fields", every}});
  EXPECT_EQ(count("input_fields"), "18");
}

// The other names and keys item by item: no NUL is stored.
TEST_F(RecordRulesTest, NamesCategoriesExpressionsAndKeysHoldNoNul) {
  const std::string id = create({{"name", "S"}, {"group_name", "G"}});
  EXPECT_EQ(error("rename_category", {{"oldName", "G"}, {"newName", kNul}}),
            "Category must not contain a NUL character");
  EXPECT_EQ(error("rename_category", {{"oldName", "G"}, {"newName", characters(10'001)}}),
            "Category is too long");
  EXPECT_EQ(*raw().scalar("SELECT group_name FROM scripts"), "G");

  EXPECT_EQ(error("set_setting", {{"key", "theme" + kNul}, {"value", "dark"}}),
            "Setting key must not contain a NUL character");
  EXPECT_EQ(count("settings WHERE key LIKE 'theme%'"), "0");

  const json batch = {
      {"name", "B"}, {"mode", "sequential"}, {"group_name", nullptr}, {"script_ids", {id}}};
  EXPECT_EQ(error("create_batch", {{"req", with(batch, {{"name", kNul}})}}),
            "Batch name must not contain a NUL character");
  EXPECT_EQ(error("create_batch", {{"req", with(batch, {{"group_name", kNul}})}}),
            "Category must not contain a NUL character");
  const std::string batch_id = json::parse(ok("create_batch", {{"req", batch}}).dump())["id"];
  EXPECT_EQ(error("update_batch", {{"id", batch_id}, {"req", with(batch, {{"name", kNul}})}}),
            "Batch name must not contain a NUL character");
  EXPECT_EQ(*raw().scalar("SELECT name FROM batches"), "B");

  const json schedule = schedule_request({{"script_id", id}});
  const std::vector<Refused> cases = {
      {"name", kNul, "Schedule name must not contain a NUL character"},
      {"cron_expr", "0 9 * * *" + kNul, "Cron expression must not contain a NUL character"},
  };
  for (const auto& c : cases) {
    for (const char* trigger : {"cron", "interval"}) {
      const json req = with(
          schedule, {{c.member, c.value}, {"trigger_type", trigger}, {"interval_seconds", 60}});
      EXPECT_EQ(error("create_schedule", {{"req", req}}), c.error) << c.member << " " << trigger;
    }
  }
  EXPECT_EQ(count("schedules"), "0");
}

}  // namespace
}  // namespace dovex::testing
