#pragma once

// What defines one input field of a script, wherever it is held: a stored field
// (plus its id, script and last value), a page's request to save the fields
// (plus its script), an export file (as it is). The records that need more
// embed it as their base, so its members are written once, here.
//
// Its members are listed once more, with their JSON keys, in declared order:
// the order of the keys every writer puts out and of the array form's
// positions. Readers and writers walk that list instead of naming the members.

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/reader.hpp"

namespace dovex::db {

// A definition that names no type nor timing is a text asked for at each run:
// what an export file that leaves them out means.
struct FieldDefinition {
  std::string name;   // the key under which the script receives the value
  std::string label;  // what the user sees
  std::string field_type = "text";
  bool required = false;
  std::optional<std::vector<std::string>> options;
  std::int32_t sort_order = 0;
  std::string timing = "runtime";  // "preset" or "runtime"
  bool multiple = false;
  std::optional<std::string> extensions;
  std::optional<double> min_val;
  std::optional<double> max_val;
  bool integer_only = false;
  std::optional<std::string> pattern;
  std::optional<std::string> default_value;
  bool allow_empty = false;

  bool operator==(const FieldDefinition&) const = default;
};

template <auto Pointer>
struct DefinitionMember {
  using Type = std::remove_cvref_t<decltype(std::declval<FieldDefinition&>().*Pointer)>;
  std::string_view key;
  // Came after the first field pages, which leave it out of their requests.
  bool added_later = false;
};

inline constexpr std::tuple kDefinitionMembers{
    DefinitionMember<&FieldDefinition::name>{"name"},
    DefinitionMember<&FieldDefinition::label>{"label"},
    DefinitionMember<&FieldDefinition::field_type>{"field_type"},
    DefinitionMember<&FieldDefinition::required>{"required"},
    DefinitionMember<&FieldDefinition::options>{"options"},
    DefinitionMember<&FieldDefinition::sort_order>{"sort_order"},
    DefinitionMember<&FieldDefinition::timing>{"timing"},
    DefinitionMember<&FieldDefinition::multiple>{"multiple"},
    DefinitionMember<&FieldDefinition::extensions>{"extensions"},
    DefinitionMember<&FieldDefinition::min_val>{"min_val"},
    DefinitionMember<&FieldDefinition::max_val>{"max_val"},
    DefinitionMember<&FieldDefinition::integer_only>{"integer_only"},
    DefinitionMember<&FieldDefinition::pattern>{"pattern"},
    DefinitionMember<&FieldDefinition::default_value>{"default_value"},
    DefinitionMember<&FieldDefinition::allow_empty>{"allow_empty", true},
};

inline constexpr std::size_t kDefinitionMemberCount =
    std::tuple_size_v<decltype(kDefinitionMembers)>;

// Calls visit(key, member) for each member in declared order.
template <class Definition, class Visit>
void for_each_definition_member(Definition& definition, Visit&& visit) {
  std::apply(
      [&]<auto... Pointers>(const DefinitionMember<Pointers>&... member) {
        (visit(member.key, definition.*Pointers), ...);
      },
      kDefinitionMembers);
}

// One entry per member in declared order, e.g. the members of a reader's
// table: make.operator()<Pointer, Type>(key, added_later) for each.
template <class Make>
constexpr auto map_definition_members(Make make) {
  return std::apply(
      [&]<auto... Pointers>(const DefinitionMember<Pointers>&... member) {
        return std::array{
            make.template operator()<Pointers, typename DefinitionMember<Pointers>::Type>(
                member.key, member.added_later)...};
      },
      kDefinitionMembers);
}

template <class>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// The plain JSON reader of a member type: its JSON type checked, null refused
// except by an optional (none).
template <class T>
constexpr auto json_reader_for() {
  if constexpr (std::is_same_v<T, std::string>) {
    return &json::read_text;
  } else if constexpr (std::is_same_v<T, bool>) {
    return &json::read_boolean;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return &json::read_i32;
  } else if constexpr (std::is_same_v<T, double>) {
    return &json::read_f64;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return &json::read_texts;
  } else {
    static_assert(kIsOptional<T>, "a definition member of a type without a reader");
    return &json::read_optional<json_reader_for<typename T::value_type>()>;
  }
}

// A json::Member read function storing into a member of a record that is or
// embeds the definition.
template <class Record, auto Pointer, auto Read>
Status read_definition_member(const nlohmann::json& value, Record& record) {
  auto read = Read(value);
  if (!read) return fail(std::move(read.error()));
  record.*Pointer = std::move(*read);
  return {};
}

}  // namespace dovex::db
