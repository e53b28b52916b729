#include "util/utf8.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dovex {
namespace {

// The UTF-8 encodings of every White_Space character. Matching whole encodings
// instead of decoding means an overlong form, a truncated sequence or a stray
// continuation byte never counts as white space. Each encoding begins with a
// byte that cannot continue another sequence, so a match found at either end of
// the text is always a whole character of it.
constexpr std::array<std::string_view, 25> kWhiteSpaceEncodings = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

std::size_t leading_white_space_length(std::string_view text) {
  for (std::string_view encoding : kWhiteSpaceEncodings) {
    if (text.starts_with(encoding)) return encoding.size();
  }
  return 0;
}

std::size_t trailing_white_space_length(std::string_view text) {
  for (std::string_view encoding : kWhiteSpaceEncodings) {
    if (text.ends_with(encoding)) return encoding.size();
  }
  return 0;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  while (std::size_t length = leading_white_space_length(text)) text.remove_prefix(length);
  while (std::size_t length = trailing_white_space_length(text)) text.remove_suffix(length);
  return std::string(text);
}

namespace {

// What stands at the start of `bytes`: a valid character of `length` bytes, an
// invalid sequence of `length` bytes, or a sequence cut off by the end.
struct Utf8Step {
  enum Kind { kValid, kInvalid, kIncomplete } kind;
  std::size_t length;
};

Utf8Step utf8_step(std::string_view bytes) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  auto in = [](unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {Utf8Step::kValid, 1};
  std::size_t width = 0;
  unsigned char second_lo = 0x80, second_hi = 0xBF;
  if (in(lead, 0xC2, 0xDF)) {
    width = 2;
  } else if (in(lead, 0xE0, 0xEF)) {
    width = 3;
    if (lead == 0xE0) second_lo = 0xA0;  // no overlong forms
    if (lead == 0xED) second_hi = 0x9F;  // no surrogates
  } else if (in(lead, 0xF0, 0xF4)) {
    width = 4;
    if (lead == 0xF0) second_lo = 0x90;
    if (lead == 0xF4) second_hi = 0x8F;  // nothing above U+10FFFF
  }
  if (width == 0) return {Utf8Step::kInvalid, 1};
  for (std::size_t k = 1; k < width; ++k) {
    if (k >= bytes.size()) return {Utf8Step::kIncomplete, k};
    unsigned char b = byte(k);
    bool ok = k == 1 ? in(b, second_lo, second_hi) : in(b, 0x80, 0xBF);
    if (!ok) return {Utf8Step::kInvalid, k};
  }
  return {Utf8Step::kValid, width};
}

// How many bytes from `from` on are ASCII, taken eight at a time: most stored
// text is, and checking it byte by byte was most of the cost of reading a list.
std::size_t ascii_run(std::string_view bytes, std::size_t from) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = from;
  while (i + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if (word & kHighBits) break;
    i += 8;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i - from;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    i += ascii_run(bytes, i);
    if (i == bytes.size()) break;
    Utf8Step step = utf8_step(bytes.substr(i));
    if (step.kind == Utf8Step::kInvalid) {
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", step.length, i);
    }
    if (step.kind == Utf8Step::kIncomplete) {
      return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    }
    i += step.length;
  }
  return std::nullopt;
}

std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    Utf8Step step = utf8_step(bytes.substr(i));
    if (step.kind == Utf8Step::kValid) {
      out.append(bytes.substr(i, step.length));
    } else {
      out.append("\xEF\xBF\xBD");  // U+FFFD
    }
    i += step.length;
  }
  return out;
}

void append_utf8(std::string& out, unsigned code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace dovex
