/*
 * Checks the readers that turn parsed JSON into request structs. A struct can arrive as an object,
 * matched by key, or as an array, matched by position in declaration order, and a refusal comes
 * back as text that is compared here word for word. Two helpers take the reader as a template
 * argument: one returns the struct and fails the test on a refusal, the other returns the refusal
 * text. The field tests build on one valid request and change it, so a refusal can be put down to
 * that change.
 */
#include "db/requests.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace dovex::testing {
namespace {

using Json = nlohmann::json;
using Texts = std::vector<std::string>;

// "accepted", or the failure a page would see.
template <auto Read>
std::string failure_of(const std::string& json_text) {
  auto read = Read(Json::parse(json_text));
  return read ? "accepted" : read.error();
}

// On a refusal the test is marked failed but goes on with a default-built request, so the caller's
// checks run without reading a value that is not there.
template <auto Read>
auto accepted(const std::string& json_text) {
  auto read = Read(Json::parse(json_text));
  EXPECT_TRUE(read.has_value()) << json_text << ": " << read.error();
  return read.value_or(typename decltype(read)::value_type{});
}

// Lets two requests be compared over these five members. The tuple holds references, so the
// request must outlive it; a temporary passed at the call lasts until the end of that full
// expression.
auto members(const db::CreateScriptRequest& r) {
  return std::tie(r.name, r.description, r.code, r.group_name, r.script_type);
}

// A field request that every form below varies one member of.
Json valid_field() {
  // `allow_empty` is absent, which leaves 15 of the 16 members, and `min_val` is written as an
  // integer although it is read as a double.
  return Json::parse(R"({
    "script_id": "s1", "name": "count", "label": "Count", "field_type": "number",
    "required": true, "options": null, "sort_order": -3, "timing": "before",
    "multiple": false, "extensions": null, "min_val": 3, "max_val": 9.5,
    "integer_only": true, "pattern": null, "default_value": "4"
  })");
}

// The same request as an array, in declaration order, without allow_empty.
Json valid_field_array() {
  // Only its position gives an element its meaning, so optional members in the middle must be
  // spelled out as null: the sixth is `options`, the tenth `extensions`.
  return Json::parse(R"(["s1", "count", "Count", "number", true, null, -3, "before",
                         false, null, 3, 9.5, true, null, "4"])");
}

TEST(CreateScriptRequestReader, ReadsBothForms) {
  struct Case {
    std::string json_text;
    db::CreateScriptRequest expected;
  };
  // A null `group_name` reads the same as an absent one. Unknown keys are skipped whatever they
  // hold, and keys are case-sensitive, so "Name": 1 neither sets `name` nor fails on its type.
  // Spaces in `code` are kept. The array form has to give both optional members, as null if need
  // be.
  const std::vector<Case> cases = {
      {R"({"name": "n", "description": "", "code": ""})", {"n", "", ""}},
      {R"({"name": "n", "description": "", "code": "", "group_name": null})", {"n", "", ""}},
      {R"({"code": " c ", "name": "n", "description": "d", "group_name": "g",
           "script_type": "browser", "Name": 1, "id": [null], "extra": {"a": 1.5}})",
       {"n", "d", " c ", "g", "browser"}},
      {R"(["n", "d", "c", null, null])", {"n", "d", "c"}},
      {R"(["n", "d", "c", "g", "standard"])", {"n", "d", "c", "g", "standard"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(members(accepted<db::read_create_script_request>(c.json_text)), members(c.expected))
        << c.json_text;
  }
}

TEST(UpdateScriptRequestReader, PutsTheIdFirst) {
  auto from_array =
      accepted<db::read_update_script_request>(R"(["id1", "n", "d", "c", "g", null])");
  EXPECT_EQ(from_array.id, "id1");
  EXPECT_EQ(from_array.name, "n");
  EXPECT_EQ(from_array.group_name, "g");
  EXPECT_EQ(from_array.script_type, std::nullopt);

  auto from_object = accepted<db::read_update_script_request>(
      R"({"id": "id2", "name": "n", "description": "d", "code": "c", "script_type": "x"})");
  EXPECT_EQ(from_object.id, "id2");
  EXPECT_EQ(from_object.group_name, std::nullopt);
  EXPECT_EQ(from_object.script_type, "x");
}

TEST(ScriptRequestReaders, RefuseWithTheTextPagesSee) {
  struct Case {
    std::string (*read)(const std::string&);
    std::string json_text;
    std::string expected;
  };
  const auto create = failure_of<db::read_create_script_request>;
  const auto update = failure_of<db::read_update_script_request>;
  // Members that are present are type-checked before missing ones are reported, and of several
  // missing ones the first declared is named: {} lacks three required members and reports `name`.
  // Arrays are read from the left, so ["n", "d", 1, null] fails on the 1 before its length, four
  // of five, matters. Too few elements reports the count needed; too many gets a text without the
  // struct's name.
  const std::vector<Case> cases = {
      {create, "{}", "missing field `name`"},
      {create, R"({"name": "n"})", "missing field `description`"},
      {create, R"({"name": "n", "description": "d"})", "missing field `code`"},
      {create, R"({"Name": "n", "description": "d", "code": "c"})", "missing field `name`"},
      // A member of the wrong type is reported even though `name` is missing.
      {create, R"({"description": "x", "code": 5})",
       "invalid type: integer `5`, expected a string"},
      {create, R"({"name": "n", "description": "d", "code": "c", "group_name": 5})",
       "invalid type: integer `5`, expected a string"},
      {create, R"({"name": null, "description": "d", "code": "c"})",
       "invalid type: null, expected a string"},
      {create, R"(["n", "d", "c"])",
       "invalid length 3, expected struct CreateScriptRequest with 5 elements"},
      {create, "[]", "invalid length 0, expected struct CreateScriptRequest with 5 elements"},
      {create, R"(["n", "d", "c", null, null, null])",
       "invalid length 6, expected fewer elements in array"},
      {create, R"(["n", "d", 1, null])", "invalid type: integer `1`, expected a string"},
      {create, "null", "invalid type: null, expected struct CreateScriptRequest"},
      {create, R"("n")", R"(invalid type: string "n", expected struct CreateScriptRequest)"},
      {update, "5", "invalid type: integer `5`, expected struct UpdateScriptRequest"},
      {update, R"({"name": "n", "description": "d", "code": "c"})", "missing field `id`"},
      {update, R"(["id", "n", "d", "c", null])",
       "invalid length 5, expected struct UpdateScriptRequest with 6 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json_text), c.expected) << c.json_text;
}

TEST(CreateInputFieldRequestReader, ReadsEveryMember) {
  auto field = accepted<db::read_create_input_field_request>(valid_field().dump());
  // String literals are lvalues, so std::tie can bind to them and compare them with the text
  // members.
  EXPECT_EQ(std::tie(field.script_id, field.name, field.label, field.field_type, field.timing),
            std::tie("s1", "count", "Count", "number", "before"));
  EXPECT_TRUE(field.required);
  EXPECT_EQ(field.options, std::nullopt);
  EXPECT_EQ(field.sort_order, -3);
  EXPECT_FALSE(field.multiple);
  EXPECT_EQ(field.extensions, std::nullopt);
  EXPECT_EQ(field.min_val, 3.0);
  EXPECT_EQ(field.max_val, 9.5);
  EXPECT_TRUE(field.integer_only);
  EXPECT_EQ(field.pattern, std::nullopt);
  EXPECT_EQ(field.default_value, "4");
  EXPECT_FALSE(field.allow_empty);

  auto from_array = accepted<db::read_create_input_field_request>(valid_field_array().dump());
  EXPECT_EQ(from_array.script_id, "s1");
  EXPECT_EQ(from_array.sort_order, -3);
  EXPECT_EQ(from_array.min_val, 3.0);
  EXPECT_EQ(from_array.default_value, "4");
  EXPECT_FALSE(from_array.allow_empty);
}

TEST(CreateInputFieldRequestReader, VariesOneMemberAtATime) {
  struct Case {
    std::string key;
    std::optional<std::string> json_text;  // none: the key is left out
    std::string expected;
  };
  // `options` may be null or absent, but `allow_empty` may only be absent: its default does not
  // cover null. `sort_order` must fit 32 bits: -2147483648 is the lowest value and passes,
  // 2147483648 is one above the highest and is refused as a value, while 1.0 is refused as a type
  // although it is whole. `min_val` takes -0.5 as well as the 3 of the valid request, but not the
  // text "3".
  const std::vector<Case> cases = {
      {"allow_empty", "true", "accepted"},
      {"allow_empty", "null", "invalid type: null, expected a boolean"},
      {"options", "[]", "accepted"},
      {"options", R"(["a", "b"])", "accepted"},
      {"options", R"(["a", 2])", "invalid type: integer `2`, expected a string"},
      {"options", R"("a")", R"(invalid type: string "a", expected a sequence)"},
      {"options", std::nullopt, "accepted"},
      {"sort_order", "1.0", "invalid type: floating point `1.0`, expected i32"},
      {"sort_order", "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"sort_order", "-2147483648", "accepted"},
      {"sort_order", std::nullopt, "missing field `sort_order`"},
      {"required", "1", "invalid type: integer `1`, expected a boolean"},
      {"required", std::nullopt, "missing field `required`"},
      {"script_id", std::nullopt, "missing field `script_id`"},
      {"label", "null", "invalid type: null, expected a string"},
      {"min_val", "-0.5", "accepted"},
      {"min_val", R"("3")", R"(invalid type: string "3", expected f64)"},
      {"max_val", "true", "invalid type: boolean `true`, expected f64"},
      {"extensions", std::nullopt, "accepted"},
      {"default_value", "0", "invalid type: integer `0`, expected a string"},
  };
  for (const auto& c : cases) {
    Json field = valid_field();
    // Absent and null are different inputs: no text removes the key, while the text "null" stores
    // a JSON null under it.
    if (c.json_text) {
      field[c.key] = Json::parse(*c.json_text);
    } else {
      field.erase(c.key);
    }
    EXPECT_EQ(failure_of<db::read_create_input_field_request>(field.dump()), c.expected)
        << c.key << " = " << c.json_text.value_or("(absent)");
  }
}

TEST(CreateInputFieldRequestReader, ArrayMayLeaveOutOnlyAllowEmpty) {
  Json array = valid_field_array();
  EXPECT_FALSE(accepted<db::read_create_input_field_request>(array.dump()).allow_empty);

  // The 16th element is `allow_empty`, the last one declared; without it the array of 15 was read
  // with the default.
  array.push_back(true);
  EXPECT_TRUE(accepted<db::read_create_input_field_request>(array.dump()).allow_empty);

  array.push_back(true);
  EXPECT_EQ(failure_of<db::read_create_input_field_request>(array.dump()),
            "invalid length 17, expected fewer elements in array");

  // Three removals take 17 elements down to 14, so `default_value` is gone as well. The message
  // asks for 16 although 15 are enough.
  array.erase(array.size() - 1);
  array.erase(array.size() - 1);
  array.erase(array.size() - 1);
  EXPECT_EQ(failure_of<db::read_create_input_field_request>(array.dump()),
            "invalid length 14, expected struct CreateInputFieldRequest with 16 elements");
}

TEST(CreateInputFieldRequestsReader, ReadsTheFieldsList) {
  struct Case {
    std::string json_text;
    std::string expected;  // the script ids read, or the failure
  };
  const std::string object = valid_field().dump();
  const std::string array = valid_field_array().dump();
  // A list may mix the two forms. One bad element refuses the whole list with that element's own
  // message, whether it stands before or after a good one; the empty list is accepted.
  const std::vector<Case> cases = {
      {"[]", ""},
      {"[" + object + "," + array + "]", "s1 s1 "},
      {"{}", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {"[" + object + ", 7]", "invalid type: integer `7`, expected struct CreateInputFieldRequest"},
      {R"([{"script_id": "s1"}])", "missing field `name`"},
      {"[[], " + object + "]",
       "invalid length 0, expected struct CreateInputFieldRequest with 16 elements"},
  };
  for (const auto& c : cases) {
    auto fields = db::read_create_input_field_requests(Json::parse(c.json_text));
    std::string outcome;
    if (!fields) outcome = fields.error();
    // After a refusal the loop runs over an empty vector, so the outcome is the failure alone.
    // value_or returns a new vector, which the range-for keeps alive while it runs.
    for (const auto& field : fields.value_or(std::vector<db::CreateInputFieldRequest>{})) {
      outcome += field.script_id + " ";
    }
    EXPECT_EQ(outcome, c.expected) << c.json_text;
  }
}

TEST(SaveBatchRequestReader, ReadsBothFormsAndRefusesBadMembers) {
  auto batch = accepted<db::read_save_batch_request>(
      R"({"name": "b", "mode": "sequential", "script_ids": ["s1", "s2"]})");
  EXPECT_EQ(std::tie(batch.name, batch.mode), std::tie("b", "sequential"));
  EXPECT_EQ(batch.group_name, std::nullopt);
  EXPECT_EQ(batch.script_ids, (Texts{"s1", "s2"}));

  auto from_array = accepted<db::read_save_batch_request>(R"(["b", "parallel", "g", []])");
  EXPECT_EQ(from_array.group_name, "g");
  // An empty list of ids is accepted, whereas the cases below show null and an absent key refused:
  // `script_ids` has no default.
  EXPECT_TRUE(from_array.script_ids.empty());

  struct Case {
    std::string json_text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"name": "b", "mode": "m"})", "missing field `script_ids`"},
      {R"({"name": "b", "mode": "m", "script_ids": null})",
       "invalid type: null, expected a sequence"},
      {R"({"name": "b", "mode": "m", "script_ids": ["s1", null]})",
       "invalid type: null, expected a string"},
      {R"(["b", "m", null])", "invalid length 3, expected struct SaveBatchRequest with 4 elements"},
      {"true", "invalid type: boolean `true`, expected struct SaveBatchRequest"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of<db::read_save_batch_request>(c.json_text), c.expected) << c.json_text;
  }
}

TEST(SaveScheduleRequestReader, ReadsBothFormsAndRefusesBadMembers) {
  auto schedule = accepted<db::read_save_schedule_request>(R"({
    "name": "nightly", "script_id": "s1", "trigger_type": "interval",
    "interval_seconds": 60, "enabled": true, "run_once_per_day": false, "catch_up": true,
    "time_prompt_mode": "ask"
  })");
  EXPECT_EQ(schedule.script_id, "s1");
  EXPECT_EQ(schedule.batch_id, std::nullopt);
  EXPECT_EQ(schedule.interval_seconds, 60);
  EXPECT_EQ(std::tie(schedule.enabled, schedule.run_once_per_day, schedule.catch_up),
            std::tuple(true, false, true));
  EXPECT_EQ(schedule.startup_delay_sec, std::nullopt);
  // A near-miss key is no member: it is ignored, not read as runtime_prompt_mode.
  EXPECT_EQ(schedule.runtime_prompt_mode, std::nullopt);

  // Here the mode is found by its place, the eleventh, so its key name plays no part. The reader
  // sets no lower limit of zero on the delay: -5 passes.
  auto from_array = accepted<db::read_save_schedule_request>(
      R"(["n", null, "b1", "cron", "0 * * * *", null, false, true, false, -5, "skip"])");
  EXPECT_EQ(from_array.batch_id, "b1");
  EXPECT_EQ(from_array.cron_expr, "0 * * * *");
  EXPECT_EQ(from_array.startup_delay_sec, -5);
  EXPECT_EQ(from_array.runtime_prompt_mode, "skip");

  struct Case {
    std::string json_text;
    std::string expected;
  };
  // Shared by the object cases. `catch_up` is kept out of it so that a case can omit it or give it
  // a wrong type.
  const std::string rest = R"("trigger_type": "t", "enabled": true, "run_once_per_day": true)";
  // 60.0 is refused although it is whole, as an integer member takes no floating-point number.
  // 9223372036854775808 is one above the highest signed 64-bit value; the parser keeps it as an
  // unsigned integer, so the refusal is about the value, not the type. The array of ten stops
  // short of `runtime_prompt_mode`, which an object may leave out.
  const std::vector<Case> cases = {
      {R"({"name": "n", )" + rest + "}", "missing field `catch_up`"},
      {R"({"name": "n", "catch_up": 1, )" + rest + "}",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"name": "n", "catch_up": true, "interval_seconds": 60.0, )" + rest + "}",
       "invalid type: floating point `60.0`, expected i64"},
      {R"({"name": "n", "catch_up": true, "startup_delay_sec": 9223372036854775808, )" + rest + "}",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["n", null, null, "t", null, null, true, true, true, null])",
       "invalid length 10, expected struct SaveScheduleRequest with 11 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of<db::read_save_schedule_request>(c.json_text), c.expected) << c.json_text;
  }
}

}  // namespace
}  // namespace dovex::testing
