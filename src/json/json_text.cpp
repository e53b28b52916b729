/*
 * Walks JSON text in one forward pass, with a cursor made of offset, line, column and nesting
 * depth. walk_value picks a walker by the first byte after white space, and arrays and objects
 * come back to it for what they hold. The same templates serve building and checking, so both
 * modes meet the same failures at the same positions. Nothing winds the cursor or the depth back
 * after a failure, so a reader that has failed cannot be resumed.
 */
#include "json/json_text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/utf8.hpp"

namespace dovex::json {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string JsonText::at_taken(std::string_view message) const {
  return fmt::format("{} at line {} column {}", message, line_, column_);
}

std::string JsonText::at_next(std::string_view message) const {
  // The next byte is not yet counted in column_, hence the one added; at the end the last taken
  // byte is named. In `[1 x` the fault is at column 4, in `[1` at column 2.
  return fmt::format("{} at line {} column {}", message, line_, at_end() ? column_ : column_ + 1);
}

std::optional<char> JsonText::peek() {
  while (!at_end() && is_space(text_[offset_])) take();
  if (at_end()) return std::nullopt;
  return text_[offset_];
}

void JsonText::take() {
  // There is no bounds check here, so callers must know that a byte is left.
  if (text_[offset_++] == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
}

Status JsonText::enter() {
  take();
  // The bracket is taken before the check, so the failure names its own column. With a limit of
  // 128, the 127th open level passes and the 128th is refused.
  if (++depth_ >= kNestingLimit) return fail(at_taken("recursion limit exceeded"));
  return {};
}

Status JsonText::finish() {
  if (peek()) return fail(at_next("trailing characters"));
  return {};
}

Result<nlohmann::json> JsonText::read_value() {
  return walk_value<true>();
}

Status JsonText::skip_value() {
  DOVEX_CHECK(walk_value<false>());
  return {};
}

template <bool kBuild>
Result<JsonText::Walked<kBuild>> JsonText::walk_value() {
  const auto next = peek();
  if (!next) return fail(at_next("EOF while parsing a value"));
  const auto literal = [&](std::string_view word, auto value) -> Result<Walked<kBuild>> {
    DOVEX_CHECK(walk_literal(word));
    if constexpr (kBuild) return nlohmann::json(value);
    return Walked<kBuild>{};
  };
  switch (*next) {
    case 'n':
      return literal("null", nullptr);
    case 't':
      return literal("true", true);
    case 'f':
      return literal("false", false);
    case '"': {
      if constexpr (kBuild) {
        return nlohmann::json(DOVEX_TRY(read_string()));
      } else {
        DOVEX_CHECK(walk_string(nullptr));
        return Walked<kBuild>{};
      }
    }
    case '[':
      return walk_array<kBuild>();
    case '{':
      return walk_object<kBuild>();
    default:
      if (*next == '-' || is_digit(*next)) {
        // The number is converted even when nothing is built, so that one out of range is refused
        // in both modes.
        [[maybe_unused]] auto number = DOVEX_TRY(read_number());
        if constexpr (kBuild) return number;
        return Walked<kBuild>{};
      }
      return fail(at_next("expected value"));
  }
}

// Goes byte by byte so that the failure points at the first wrong one: `trux` fails at column 4.
// What follows the word is left to the caller.
Status JsonText::walk_literal(std::string_view word) {
  for (const char expected : word) {
    if (at_end()) return fail(at_next("EOF while parsing a value"));
    if (text_[offset_] != expected) return fail(at_next("expected ident"));
    take();
  }
  return {};
}

// Follows the grammar first and converts afterwards, so the conversions below see only well-formed
// numbers. The caller must have seen a digit or a minus sign at the cursor.
Result<nlohmann::json> JsonText::read_number() {
  const std::size_t start = offset_;
  bool is_float = false;
  auto digits = [this]() -> Status {
    if (at_end()) return fail(at_next("EOF while parsing a value"));
    if (!is_digit(text_[offset_])) return fail(at_next("invalid number"));
    while (!at_end() && is_digit(text_[offset_])) take();
    return {};
  };
  if (text_[offset_] == '-') take();
  if (!at_end() && text_[offset_] == '0') {
    take();
    if (!at_end() && is_digit(text_[offset_])) return fail(at_next("invalid number"));
  } else {
    DOVEX_CHECK(digits());
  }
  if (!at_end() && text_[offset_] == '.') {
    take();
    is_float = true;
    DOVEX_CHECK(digits());
  }
  if (!at_end() && (text_[offset_] == 'e' || text_[offset_] == 'E')) {
    take();
    is_float = true;
    if (!at_end() && (text_[offset_] == '+' || text_[offset_] == '-')) take();
    DOVEX_CHECK(digits());
  }
  const std::string_view number = text_.substr(start, offset_ - start);
  if (!is_float) {
    // The sign picks the stored type: `5` becomes unsigned and `-5` signed. 18446744073709551615
    // still fits; one more falls through to the double below.
    if (number.front() == '-') {
      std::int64_t value = 0;
      if (std::from_chars(number.begin(), number.end(), value).ec == std::errc()) return value;
    } else {
      std::uint64_t value = 0;
      if (std::from_chars(number.begin(), number.end(), value).ec == std::errc()) return value;
    }
    // Integers beyond 64 bits are read as the nearest double.
  }
  // strtod needs a terminated string, which a view into the text is not. errno is cleared first
  // because a successful call leaves an old ERANGE in place.
  const std::string copy(number);
  errno = 0;
  const double value = std::strtod(copy.c_str(), nullptr);
  // Too small a magnitude reads as zero; only an infinite result is refused.
  if (errno == ERANGE && std::isinf(value)) return fail(at_taken("number out of range"));
  return value;
}

Result<unsigned> JsonText::read_hex4() {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return fail(at_next("EOF while parsing a string"));
    const char c = text_[offset_];
    unsigned digit = 0;
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return fail(at_next("invalid escape"));
    }
    take();
    // `00e9` builds up as 0, 0, 14, then 14 * 16 + 9 = 233.
    value = value * 16 + digit;
  }
  return value;
}

// After the backslash: one escape, appended as UTF-8.
Status JsonText::read_escape(std::string* out) {
  if (at_end()) return fail(at_next("EOF while parsing a string"));
  const char c = text_[offset_];
  static constexpr std::string_view kFrom = "\"\\/bfnrt";
  static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
  // The two tables run in parallel: `n` is at index 5 of kFrom, and kTo[5] is the line feed.
  if (const auto simple = kFrom.find(c); simple != std::string_view::npos) {
    take();
    if (out) *out += kTo[simple];
    return {};
  }
  if (c != 'u') return fail(at_next("invalid escape"));
  take();
  unsigned code_point = DOVEX_TRY(read_hex4());
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
    return fail(at_taken("invalid unicode code point"));
  }
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    // A leading surrogate must be followed by an escaped trailing one.
    if (text_.substr(offset_, 2) != "\\u") {
      return fail(at_taken("lone leading surrogate in hex escape"));
    }
    // Both bytes are there to take: near the end of the text substr gives a shorter view, which
    // fails the comparison above.
    take();
    take();
    const unsigned trailing = DOVEX_TRY(read_hex4());
    if (trailing < 0xDC00 || trailing > 0xDFFF) return fail(at_taken("invalid unicode code point"));
    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (trailing - 0xDC00);
  }
  if (out) append_utf8(*out, code_point);
  return {};
}

Result<std::string> JsonText::read_string() {
  std::string out;
  DOVEX_CHECK(walk_string(&out));
  return out;
}

Status JsonText::walk_string(std::string* out) {
  take();  // the opening quote
  for (;;) {
    // The bytes up to the next quote, backslash or control character, the
    // bulk of a long text, are taken at once; they hold no line feed (a raw
    // one is a control character).
    std::size_t end = offset_;
    // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would otherwise
    // be negative and look like control characters.
    while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' &&
           static_cast<unsigned char>(text_[end]) >= 0x20) {
      ++end;
    }
    if (out) out->append(text_.substr(offset_, end - offset_));
    // The run bypasses take(), so the column is advanced by hand, and before offset_ changes,
    // since the length is derived from it.
    column_ += end - offset_;
    offset_ = end;
    if (at_end()) return fail(at_next("EOF while parsing a string"));
    const char c = text_[offset_];
    if (c == '"') {
      take();
      return {};
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      return fail(at_next("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    take();  // a backslash
    DOVEX_CHECK(read_escape(out));
  }
}

template <bool kBuild>
Result<JsonText::Walked<kBuild>> JsonText::walk_array() {
  DOVEX_CHECK(enter());
  Walked<kBuild> array;
  if constexpr (kBuild) array = nlohmann::json::array();
  // At the end of the text peek() is empty and equals no byte, so an unclosed `[` goes on to
  // walk_value, which reports the missing value.
  if (peek() == ']') {
    take();
    leave();
    return array;
  }
  for (;;) {
    auto element = DOVEX_TRY(walk_value<kBuild>());
    if constexpr (kBuild) array.push_back(std::move(element));
    const auto next = peek();
    if (!next) return fail(at_next("EOF while parsing a list"));
    if (*next == ']') break;
    if (*next != ',') return fail(at_next("expected `,` or `]`"));
    take();
    // Checked here because walk_value would answer `expected value` for the bracket.
    if (peek() == ']') return fail(at_next("trailing comma"));
  }
  take();
  leave();
  return array;
}

Status JsonText::member_key(std::string* key) {
  const auto quote = peek();
  if (!quote) return fail(at_next("EOF while parsing an object"));
  if (*quote != '"') return fail(at_next("key must be a string"));
  DOVEX_CHECK(walk_string(key));
  const auto colon = peek();
  if (!colon) return fail(at_next("EOF while parsing an object"));
  if (*colon != ':') return fail(at_next("expected `:`"));
  take();
  return {};
}

template <bool kBuild>
Result<JsonText::Walked<kBuild>> JsonText::walk_object() {
  Walked<kBuild> object;
  if constexpr (kBuild) object = nlohmann::json::object();
  // read_members handles the punctuation and the depth; the callback recurses through `this`, so
  // its reader parameter goes unused. Keys are decoded even when only checking.
  DOVEX_CHECK(read_members([&]([[maybe_unused]] std::string& key, JsonText&) -> Status {
    [[maybe_unused]] auto value = DOVEX_TRY(walk_value<kBuild>());
    // A repeated key keeps its later value.
    if constexpr (kBuild) object[std::move(key)] = std::move(value);
    return {};
  }));
  return object;
}

Result<nlohmann::json> parse_json_text(std::string_view text) {
  JsonText reader(text);
  auto value = DOVEX_TRY(reader.read_value());
  // read_value stops right after the value, so without this `1 2` would be accepted as 1; it fails
  // at column 3.
  DOVEX_CHECK(reader.finish());
  return value;
}

}  // namespace dovex::json
