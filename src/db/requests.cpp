/*
 * Turns the JSON of page requests into typed request structs. For each kind of request, a
 * constexpr table ties a JSON key to a struct member and the reader for its value, and a
 * RecordSpec joins that table with the texts that describe the record. The public functions only
 * pair a spec with the generic readers in json/reader.hpp. The tables settle which members exist,
 * what type they have and whether they are required; permitted values and limits are not expressed
 * here.
 */
#include "db/requests.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "json/reader.hpp"

namespace dovex::db {

namespace {

using json::Member;
using json::optional_member;
using json::read_boolean;
using json::read_i64;
using json::read_text;
using json::read_texts;
using json::RecordSpec;
using json::required_member;

using Script = CreateScriptRequest;
// Inside this unnamed namespace, Script means the create request and not the stored script that
// the rest of dovex::db calls by that name. The functions below the namespace therefore spell out
// the request types in full.
constexpr Member<Script> kCreateScriptMembers[] = {
    required_member<&Script::name, read_text>("name"),
    required_member<&Script::description, read_text>("description"),
    required_member<&Script::code, read_text>("code"),
    optional_member<&Script::group_name, read_text>("group_name"),
    optional_member<&Script::script_type, read_text>("script_type"),
};
// The element count in the text is written by hand and matches the five rows of the table; a row
// added there calls for a new number here.
constexpr RecordSpec<Script> kCreateScript{"struct CreateScriptRequest",
                                           "struct CreateScriptRequest with 5 elements",
                                           kCreateScriptMembers};

using ScriptUpdate = UpdateScriptRequest;
// The same members as for creating a script, with the id of the script to change in front, which
// makes six. The group and the type are optional here as well.
constexpr Member<ScriptUpdate> kUpdateScriptMembers[] = {
    required_member<&ScriptUpdate::id, read_text>("id"),
    required_member<&ScriptUpdate::name, read_text>("name"),
    required_member<&ScriptUpdate::description, read_text>("description"),
    required_member<&ScriptUpdate::code, read_text>("code"),
    optional_member<&ScriptUpdate::group_name, read_text>("group_name"),
    optional_member<&ScriptUpdate::script_type, read_text>("script_type"),
};
constexpr RecordSpec<ScriptUpdate> kUpdateScript{"struct UpdateScriptRequest",
                                                 "struct UpdateScriptRequest with 6 elements",
                                                 kUpdateScriptMembers};

using Field = CreateInputFieldRequest;

// A page gives every member, in the array form too; an optional one may be
// null, or in the object form absent. A member that came later may be left out.
constexpr auto kCreateInputFieldMembers = [] {
  // The field's members come from the shared definition list instead of being repeated here, so a
  // member added to that list reaches this request too. The member pointer is a template argument,
  // which gives each entry its own reader function chosen at compile time.
  const auto definition =
      map_definition_members([]<auto Pointer, class T>(std::string_view key, bool added_later) {
        // A member counts as optional for either of two reasons: its C++ type is optional, or it
        // was added later. The last flag records the second reason separately, because only such a
        // member may also be left out of the array form.
        return Member<Field>{key, &read_definition_member<Field, Pointer, json_reader_for<T>()>,
                             kIsOptional<T> || added_later, added_later};
      });
  // One slot more than the definition has: script_id takes the first, and the others start out
  // empty until the copy below fills them.
  std::array<Member<Field>, kDefinitionMemberCount + 1> members{
      required_member<&Field::script_id, read_text>("script_id")};
  // Starting at index 1 preserves script_id in slot 0. All this runs during constant evaluation,
  // so a list too long for the array would stop the build instead of writing past its end.
  std::ranges::copy(definition, members.begin() + 1);
  return members;
}();
constexpr RecordSpec<Field> kCreateInputField{"struct CreateInputFieldRequest",
                                              "struct CreateInputFieldRequest with 16 elements",
                                              kCreateInputFieldMembers};

using Batch = SaveBatchRequest;
// The script ids are read as a list of texts; the other three members are single texts, and of the
// four only the group may be missing.
constexpr Member<Batch> kSaveBatchMembers[] = {
    required_member<&Batch::name, read_text>("name"),
    required_member<&Batch::mode, read_text>("mode"),
    optional_member<&Batch::group_name, read_text>("group_name"),
    required_member<&Batch::script_ids, read_texts>("script_ids"),
};
constexpr RecordSpec<Batch> kSaveBatch{
    "struct SaveBatchRequest", "struct SaveBatchRequest with 4 elements", kSaveBatchMembers};

using Schedule = SaveScheduleRequest;
// Members are described one by one, with no rule between them. Whether a script or a batch is
// named, and whether a cron expression or an interval goes with the trigger type, is not decided
// by this table, which is why all four are optional. The flags are required, so an absent one is
// not taken as false.
constexpr Member<Schedule> kSaveScheduleMembers[] = {
    required_member<&Schedule::name, read_text>("name"),
    optional_member<&Schedule::script_id, read_text>("script_id"),
    optional_member<&Schedule::batch_id, read_text>("batch_id"),
    required_member<&Schedule::trigger_type, read_text>("trigger_type"),
    optional_member<&Schedule::cron_expr, read_text>("cron_expr"),
    optional_member<&Schedule::interval_seconds, read_i64>("interval_seconds"),
    required_member<&Schedule::enabled, read_boolean>("enabled"),
    required_member<&Schedule::run_once_per_day, read_boolean>("run_once_per_day"),
    required_member<&Schedule::catch_up, read_boolean>("catch_up"),
    optional_member<&Schedule::startup_delay_sec, read_i64>("startup_delay_sec"),
    optional_member<&Schedule::runtime_prompt_mode, read_text>("runtime_prompt_mode"),
};
constexpr RecordSpec<Schedule> kSaveSchedule{"struct SaveScheduleRequest",
                                             "struct SaveScheduleRequest with 11 elements",
                                             kSaveScheduleMembers};

}  // namespace

Result<CreateScriptRequest> read_create_script_request(const nlohmann::json& value) {
  return json::read_record(kCreateScript, value);
}

Result<UpdateScriptRequest> read_update_script_request(const nlohmann::json& value) {
  return json::read_record(kUpdateScript, value);
}

Result<CreateInputFieldRequest> read_create_input_field_request(const nlohmann::json& value) {
  return json::read_record(kCreateInputField, value);
}

// Uses the same spec as the single read, so a field in a list follows the same member rules as one
// sent alone.
Result<std::vector<CreateInputFieldRequest>> read_create_input_field_requests(
    const nlohmann::json& value) {
  return json::read_records(kCreateInputField, value);
}

Result<SaveBatchRequest> read_save_batch_request(const nlohmann::json& value) {
  return json::read_record(kSaveBatch, value);
}

Result<SaveScheduleRequest> read_save_schedule_request(const nlohmann::json& value) {
  return json::read_record(kSaveSchedule, value);
}

}  // namespace dovex::db
