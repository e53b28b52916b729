#include "exchange/network_pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "util/utf8.hpp"

namespace dovex::exchange {

namespace {

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

// Compiled once; a compiled pattern may be matched from several threads.
const pcre2_code& network_path_code() {
  static const Code code = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    Code compiled(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kNetworkPathPattern.data()),
                                kNetworkPathPattern.size(), PCRE2_UTF | PCRE2_UCP, &error, &offset,
                                nullptr));
    // The pattern is fixed: failing to compile it is a fault of the build.
    if (!compiled) throw std::logic_error("the network path pattern does not compile");
    return compiled;
  }();
  return *code;
}

}  // namespace

bool mentions_network_path(std::string_view text) {
  // PCRE2 refuses a subject that is not UTF-8 in UTF mode.
  const std::string repaired = utf8_error(text) ? utf8_with_replacement(text) : std::string();
  if (utf8_error(text)) text = repaired;
  const pcre2_code& code = network_path_code();
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(&code, nullptr));
  if (!data) throw std::bad_alloc();
  const int found = pcre2_match(&code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                                data.get(), nullptr);
  return found >= 0;
}

}  // namespace dovex::exchange
