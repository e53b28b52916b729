#pragma once

// Records read straight from JSON text with the record tables of reader.hpp,
// whose members here read from the text's cursor (TextMember): a record's
// members are walked in the text itself and each failure ends with its
// position.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_text.hpp"
#include "json/reader.hpp"
#include "util/result.hpp"

namespace dovex::json {

template <class Record>
using TextMember = Member<Record, JsonText&>;
template <class Record>
using TextRecordSpec = RecordSpec<Record, JsonText&>;

namespace detail {

template <auto Field, auto Convert>
Status read_scalar_text(JsonText& text, RecordOf<Field>& record) {
  const auto value = DOVEX_TRY(text.read_value());
  auto converted = Convert(value);
  if (!converted) return fail(text.at_taken(converted.error()));
  record.*Field = std::move(*converted);
  return {};
}

template <auto Field, auto Read>
Status read_nested_text(JsonText& text, RecordOf<Field>& record) {
  record.*Field = DOVEX_TRY(Read(text));
  return {};
}

// The first member that may not be absent from the form among those not
// given; none when every one may be.
template <class Record>
const TextMember<Record>* first_missing(const TextRecordSpec<Record>& spec,
                                        const std::vector<bool>& given, bool in_object) {
  for (std::size_t i = 0; i < spec.members.size(); ++i) {
    const auto& member = spec.members[i];
    const bool may_be_absent =
        in_object ? member.may_be_absent_in_object : member.may_be_absent_in_array;
    if (!given[i] && !may_be_absent) return &member;
  }
  return nullptr;
}

template <class Record>
std::optional<std::size_t> member_index(const TextRecordSpec<Record>& spec, std::string_view key) {
  for (std::size_t i = 0; i < spec.members.size(); ++i) {
    if (spec.members[i].key == key) return i;
  }
  return std::nullopt;
}

// After the opening brace: members until the closing one.
template <class Record>
Result<Record> read_object_text(JsonText& text, const TextRecordSpec<Record>& spec) {
  Record record{};
  std::vector<bool> seen(spec.members.size(), false);
  if (text.peek() != '}') {
    for (;;) {
      const auto quote = text.peek();
      if (!quote) return fail(text.at_next("EOF while parsing an object"));
      if (*quote != '"') return fail(text.at_next("key must be a string"));
      const std::string key = DOVEX_TRY(text.read_string());
      const auto index = member_index(spec, key);
      if (index && seen[*index]) return fail(text.at_taken(duplicate_member_failure(key)));
      const auto colon = text.peek();
      if (!colon) return fail(text.at_next("EOF while parsing an object"));
      if (*colon != ':') return fail(text.at_next("expected `:`"));
      text.take();
      if (index) {
        seen[*index] = true;
        DOVEX_CHECK(spec.members[*index].read(text, record));
      } else {
        // Another key: its value is skipped, but must be well-formed.
        DOVEX_CHECK(text.read_value());
      }
      const auto next = text.peek();
      if (!next) return fail(text.at_next("EOF while parsing an object"));
      if (*next == '}') break;
      if (*next != ',') return fail(text.at_next("expected `,` or `}`"));
      text.take();
      if (text.peek() == '}') return fail(text.at_next("trailing comma"));
    }
  }
  text.take();
  if (const auto* missing = first_missing(spec, seen, true)) {
    return fail(text.at_taken(missing_member_failure(missing->key)));
  }
  return record;
}

// After the opening bracket: member i from element i; a short array leaves the
// later members at their defaults when they may be absent, a long one is
// refused.
template <class Record>
Result<Record> read_array_text(JsonText& text, const TextRecordSpec<Record>& spec) {
  Record record{};
  std::vector<bool> given(spec.members.size(), false);
  std::size_t count = 0;
  if (text.peek() != ']') {
    for (std::size_t i = 0;; ++i) {
      DOVEX_CHECK(spec.members[i].read(text, record));
      given[i] = true;
      count = i + 1;
      const bool last = i + 1 == spec.members.size();
      const auto next = text.peek();
      if (!next) return fail(text.at_next("EOF while parsing a list"));
      if (*next == ']') break;
      if (*next != ',')
        return fail(text.at_next(last ? "trailing characters" : "expected `,` or `]`"));
      text.take();
      if (text.peek() == ']') return fail(text.at_next("trailing comma"));
      if (last) return fail(text.at_next("trailing characters"));
    }
  }
  text.take();
  if (first_missing(spec, given, false)) {
    return fail(text.at_taken(length_failure(count, spec.expecting_length)));
  }
  return record;
}

}  // namespace detail

// A member whose value is a plain JSON value, converted as on the value path
// (`Convert` is a value reader); a refused value is reported at its last byte.
// Either form may leave it out, keeping the record's default.
template <auto Field, auto Convert>
constexpr TextMember<detail::RecordOf<Field>> text_member(std::string_view key) {
  return {key, &detail::read_scalar_text<Field, Convert>, true, true};
}

// A member that is itself a record or a list of records, read from the text
// by `Read`; either form may leave it out.
template <auto Field, auto Read>
constexpr TextMember<detail::RecordOf<Field>> nested_text_member(std::string_view key) {
  return {key, &detail::read_nested_text<Field, Read>, true, true};
}

// A record at the cursor, in either form.
template <class Record>
Result<Record> read_record_text(JsonText& text, const TextRecordSpec<Record>& spec) {
  const auto next = text.peek();
  if (!next) return fail(text.at_next("EOF while parsing a value"));
  if (*next != '{' && *next != '[') {
    const auto value = DOVEX_TRY(text.read_value());
    return fail(text.at_taken(type_failure(value, spec.expecting)));
  }
  DOVEX_CHECK(text.enter());
  auto record =
      *next == '{' ? detail::read_object_text(text, spec) : detail::read_array_text(text, spec);
  text.leave();
  return record;
}

// An array at the cursor whose elements are each read by `read`.
template <class Element>
Result<std::vector<Element>> read_list_text(JsonText& text, Result<Element> (*read)(JsonText&)) {
  const auto next = text.peek();
  if (!next) return fail(text.at_next("EOF while parsing a value"));
  if (*next != '[') {
    const auto value = DOVEX_TRY(text.read_value());
    return fail(text.at_taken(type_failure(value, "a sequence")));
  }
  DOVEX_CHECK(text.enter());
  std::vector<Element> items;
  if (text.peek() != ']') {
    for (;;) {
      items.push_back(DOVEX_TRY(read(text)));
      const auto after = text.peek();
      if (!after) return fail(text.at_next("EOF while parsing a list"));
      if (*after == ']') break;
      if (*after != ',') return fail(text.at_next("expected `,` or `]`"));
      text.take();
      if (text.peek() == ']') return fail(text.at_next("trailing comma"));
    }
  }
  text.take();
  text.leave();
  return items;
}

// One record and nothing but white space after it.
template <class Record>
Result<Record> parse_record_text(std::string_view text, Result<Record> (*read)(JsonText&)) {
  JsonText reader(text);
  auto record = DOVEX_TRY(read(reader));
  DOVEX_CHECK(reader.finish());
  return record;
}

}  // namespace dovex::json
