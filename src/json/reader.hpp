#pragma once

// Reading records from JSON values, with the failure texts that pages and
// files see when a value is refused.
//
// A record reader is a table: the record's expectation texts and its members
// in declaration order, each with its key, the function that reads a JSON value
// into the record, and whether it may be absent from an object or an array.
//
//   constexpr Member<Point> kPointMembers[] = {
//       required_member<&Point::x, read_i32>("x"),
//       optional_member<&Point::label, read_text>("label"),
//   };
//   constexpr RecordSpec<Point> kPoint{"struct Point", "struct Point with 2 elements",
//                                      kPointMembers};
//   Result<Point> point = read_record(kPoint, value);
//
// A record is read from an object (members by key) or from an array (members by
// position), and starts default-constructed, so a member that is allowed to be
// absent and is absent keeps the record's default.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace dovex::json {

// ---- Failure texts ---------------------------------------------------------

// What a refused value was: "null", "boolean `true`", "integer `-3`",
// "floating point `1.5`", "string \"a\"", "sequence" or "map".
std::string describe_found(const nlohmann::json& found);

// The shortest decimal form that reads back as `number`, always with a fraction
// or an exponent, so that it never looks like an integer: 1.0, 60.0, 1e20, 1e-7.
std::string float_text(double number);

std::string type_failure(const nlohmann::json& found, std::string_view expected);
std::string value_failure(const nlohmann::json& found, std::string_view expected);
std::string length_failure(std::size_t count, std::string_view expected);
std::string missing_member_failure(std::string_view key);
std::string duplicate_member_failure(std::string_view key);

// ---- Member values ---------------------------------------------------------
// Each checks the JSON type (and an integer's range) only; failures name
// neither the member nor a position, since the same readers serve every record.

Result<std::string> read_text(const nlohmann::json& value);
Result<bool> read_boolean(const nlohmann::json& value);
Result<std::int32_t> read_i32(const nlohmann::json& value);
Result<std::int64_t> read_i64(const nlohmann::json& value);
Result<std::uint32_t> read_u32(const nlohmann::json& value);
Result<double> read_f64(const nlohmann::json& value);
Result<std::vector<std::string>> read_texts(const nlohmann::json& value);

// The type that a value reader such as read_text answers.
template <auto Read>
using ReadType = typename std::invoke_result_t<decltype(Read), const nlohmann::json&>::value_type;

namespace detail {

// Reads every element of an array with `read_element`; the first refused
// element's failure is the list's failure.
template <class T, class ReadElement>
Result<std::vector<T>> read_each(const nlohmann::json& value, ReadElement read_element) {
  if (!value.is_array()) return fail(type_failure(value, "a sequence"));
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    auto item = read_element(element);
    if (!item) return fail(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace detail

// null is none; any other value is read by `Read`.
template <auto Read>
Result<std::optional<ReadType<Read>>> read_optional(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<ReadType<Read>>();
  auto read = Read(value);
  if (!read) return fail(std::move(read.error()));
  return std::optional<ReadType<Read>>(std::move(*read));
}

// An array whose elements are each read by `ReadElement`.
template <auto ReadElement>
Result<std::vector<ReadType<ReadElement>>> read_list(const nlohmann::json& value) {
  return detail::read_each<ReadType<ReadElement>>(value, ReadElement);
}

// ---- Records ---------------------------------------------------------------

// `Source` is what a member is read from: a parsed value here, or the cursor
// of JSON text (json_text.hpp), which reads records straight from the text.
template <class Record, class Source = const nlohmann::json&>
struct Member {
  std::string_view key;
  // Receives the raw value, null included, so that a member can have its own
  // rule for null (none for an optional, "" for some texts, ...).
  Status (*read)(Source value, Record& record);
  bool may_be_absent_in_object = false;
  bool may_be_absent_in_array = false;
};

template <class Record, class Source = const nlohmann::json&>
struct RecordSpec {
  std::string_view expecting;         // "struct X": when the value is no object nor array
  std::string_view expecting_length;  // "struct X with N elements": when an array is short
  // In declaration order: the array form's order.
  std::span<const Member<Record, Source>> members;
};

namespace detail {

template <class>
struct FieldOf;
template <class R, class T>
struct FieldOf<T R::*> {
  using Record = R;
};

template <auto Field>
using RecordOf = typename FieldOf<decltype(Field)>::Record;

template <auto Field, auto Read>
Status read_field(const nlohmann::json& value, RecordOf<Field>& record) {
  auto read = Read(value);
  if (!read) return fail(std::move(read.error()));
  record.*Field = std::move(*read);
  return {};
}

}  // namespace detail

// A member that both forms must give.
template <auto Field, auto Read>
constexpr Member<detail::RecordOf<Field>> required_member(std::string_view key) {
  return {key, &detail::read_field<Field, Read>, false, false};
}

// A std::optional member: null is none, and so is a key absent from an object;
// an array must still hold its place (with null or a value).
template <auto Field, auto Read>
constexpr Member<detail::RecordOf<Field>> optional_member(std::string_view key) {
  return {key, &detail::read_field<Field, read_optional<Read>>, true, false};
}

// A member that either form may leave out, keeping the record's default; in an
// array it can only be left out together with every member after it.
template <auto Field, auto Read>
constexpr Member<detail::RecordOf<Field>> defaulted_member(std::string_view key) {
  return {key, &detail::read_field<Field, Read>, true, true};
}

// Reads the object form from (key, value) pairs fed in the order they come, so
// that a streaming parse can feed members as it meets them: take() each pair,
// then finish(). After a failure the reader is done with.
template <class Record>
class ObjectReader {
 public:
  explicit ObjectReader(const RecordSpec<Record>& spec)
      : spec_(spec), given_(spec.members.size(), false) {}

  // Whether the value of `key` will be read; the values of other keys may be
  // skipped unparsed.
  bool reads(std::string_view key) const { return index_of(key).has_value(); }

  Status take(std::string_view key, const nlohmann::json& value) {
    auto index = index_of(key);
    if (!index) return {};
    if (given_[*index]) return fail(duplicate_member_failure(key));
    given_[*index] = true;
    return spec_.members[*index].read(value, record_);
  }

  // Settles the members not given, in declaration order: the first required
  // one is missing; the others keep the record's default.
  Result<Record> finish() && {
    for (std::size_t i = 0; i < spec_.members.size(); ++i) {
      const auto& member = spec_.members[i];
      if (!given_[i] && !member.may_be_absent_in_object) {
        return fail(missing_member_failure(member.key));
      }
    }
    return std::move(record_);
  }

 private:
  std::optional<std::size_t> index_of(std::string_view key) const {
    for (std::size_t i = 0; i < spec_.members.size(); ++i) {
      if (spec_.members[i].key == key) return i;
    }
    return std::nullopt;
  }

  RecordSpec<Record> spec_;
  Record record_{};
  std::vector<bool> given_;
};

// Members in the object's own key order: ascending bytes for nlohmann::json.
template <class Record>
Result<Record> read_object_form(const RecordSpec<Record>& spec, const nlohmann::json& object) {
  ObjectReader<Record> reader(spec);
  for (const auto& [key, value] : object.items()) {
    if (auto taken = reader.take(key, value); !taken) return fail(std::move(taken.error()));
  }
  return std::move(reader).finish();
}

// Element i is member i. A short array may only leave out members that have an
// array default; elements past the last member are refused after the members
// are read, so a bad member is reported first.
template <class Record>
Result<Record> read_array_form(const RecordSpec<Record>& spec, const nlohmann::json& array) {
  Record record{};
  const std::size_t count = array.size();
  for (std::size_t i = 0; i < spec.members.size(); ++i) {
    const auto& member = spec.members[i];
    if (i >= count) {
      if (member.may_be_absent_in_array) continue;
      return fail(length_failure(count, spec.expecting_length));
    }
    if (auto read = member.read(array[i], record); !read) return fail(std::move(read.error()));
  }
  if (count > spec.members.size()) return fail(length_failure(count, "fewer elements in array"));
  return record;
}

template <class Record>
Result<Record> read_record(const RecordSpec<Record>& spec, const nlohmann::json& value) {
  if (value.is_object()) return read_object_form(spec, value);
  if (value.is_array()) return read_array_form(spec, value);
  return fail(type_failure(value, spec.expecting));
}

// An array of records, each in either form.
template <class Record>
Result<std::vector<Record>> read_records(const RecordSpec<Record>& spec,
                                         const nlohmann::json& value) {
  return detail::read_each<Record>(
      value, [&spec](const nlohmann::json& element) { return read_record(spec, element); });
}

// Value readers for a record nested in another one, e.g.
// required_member<&Export::scripts, as_record_list<kScriptSpec>>("scripts").
template <const auto& Spec>
auto as_record(const nlohmann::json& value) {
  return read_record(Spec, value);
}

template <const auto& Spec>
auto as_record_list(const nlohmann::json& value) {
  return read_records(Spec, value);
}

}  // namespace dovex::json
