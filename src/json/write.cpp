#include "json/write.hpp"

#include <array>

namespace dovex::json {

namespace {

// One look-up per byte instead of three comparisons: quoting is most of the
// work of writing a long list or a run's output.
constexpr auto kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

bool needs_escape(char c) {
  return kNeedsEscape[static_cast<unsigned char>(c)];
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t start = 0;
  while (start < text.size()) {
    // The characters that stand for themselves are copied as one run.
    std::size_t end = start;
    while (end < text.size() && !needs_escape(text[end])) ++end;
    out.append(text.substr(start, end - start));
    if (end == text.size()) break;
    const char c = text[end];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[(c >> 4) & 0xF];
        out += kHex[c & 0xF];
    }
    start = end + 1;
  }
  out += '"';
}

}  // namespace dovex::json
