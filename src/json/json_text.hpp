#pragma once

// Our reader of JSON text for export files. It reads a whole value (the outer
// file) or lets a record reader walk the text member by member (the decrypted
// payload), with the failure texts users see: the reader's message followed by
// " at line <l> column <c>", where <c> counts the line's bytes up to and
// including the one at which the fault was seen (0 at the start of a line or of
// an empty text). Arrays and objects nest below kNestingLimit levels, as in
// parse_untrusted (parse.hpp); the level at the limit is refused, so no text
// can exhaust the stack.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/parse.hpp"
#include "util/result.hpp"

namespace dovex::json {

class JsonText {
 public:
  // The text must be UTF-8 (callers check it before reading).
  explicit JsonText(std::string_view text) : text_(text) {}

  // Skips spaces, tabs, line feeds and carriage returns; answers the next
  // byte without taking it, or none at the end of the text.
  std::optional<char> peek();
  // Takes the byte that peek() answered.
  void take();

  // A value at the cursor (after white space). In an object, a key given
  // twice keeps its later value.
  Result<nlohmann::json> read_value();
  // The same value checked as read_value checks it, with the same failures,
  // but nothing built: a large text is walked in no more memory than it holds.
  Status skip_value();
  // A string at the cursor, whose opening quote has not been taken yet.
  Result<std::string> read_string();

  // The object whose opening brace peek() answered, member by member: after
  // each key and its colon, on_member(key, *this) reads or skips the value.
  // The punctuation, the nesting and their failures are those of read_value.
  template <class OnMember>
  Status read_members(OnMember&& on_member);

  // Opening and closing an array or object: the opening byte is taken and its
  // level counted.
  Status enter();
  void leave() { --depth_; }

  // Only white space may follow: "trailing characters" otherwise.
  Status finish();

  // The message with the position of the last byte taken.
  std::string at_taken(std::string_view message) const;
  // The message with the position of the byte peek() answered (the end of the
  // text when there is none).
  std::string at_next(std::string_view message) const;

 private:
  // What a walk gives: the value, or nothing when it only checks.
  template <bool kBuild>
  using Walked = std::conditional_t<kBuild, nlohmann::json, std::monostate>;

  template <bool kBuild>
  Result<Walked<kBuild>> walk_value();
  template <bool kBuild>
  Result<Walked<kBuild>> walk_array();
  template <bool kBuild>
  Result<Walked<kBuild>> walk_object();
  Status walk_literal(std::string_view word);
  Result<nlohmann::json> read_number();
  // Appends the string's text to `out` unless it is null.
  Status walk_string(std::string* out);
  Status read_escape(std::string* out);
  Result<unsigned> read_hex4();
  bool at_end() const { return offset_ >= text_.size(); }
  Status member_key(std::string* key);

  std::string_view text_;
  std::size_t offset_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;  // bytes of the current line taken so far
  std::size_t depth_ = 0;
};

template <class OnMember>
Status JsonText::read_members(OnMember&& on_member) {
  DOVEX_CHECK(enter());
  if (peek() == '}') {
    take();
    leave();
    return {};
  }
  for (;;) {
    std::string key;
    DOVEX_CHECK(member_key(&key));
    DOVEX_CHECK(on_member(key, *this));
    const auto next = peek();
    if (!next) return fail(at_next("EOF while parsing an object"));
    if (*next == '}') break;
    if (*next != ',') return fail(at_next("expected `,` or `}`"));
    take();
    if (peek() == '}') return fail(at_next("trailing comma"));
  }
  take();
  leave();
  return {};
}

// The whole text as one value, then only white space.
Result<nlohmann::json> parse_json_text(std::string_view text);

}  // namespace dovex::json
