/*
 * Picks the proxy for one address from two lookups handed in by the caller. resolve_update_proxy
 * asks the environment first and stops there if it names a proxy, even when the bypass list then
 * turns that proxy down; otherwise the desktop lookup decides. Both answers pass through
 * normalize_proxy_entry, so a proxy that comes out carries a scheme. ProxySources::environment is
 * called unchecked and must be set, while an empty system function counts as no proxy.
 */
#include "updater/update_proxy.hpp"

#include <cstdlib>

#include "platform/system_proxy.hpp"
#include "util/utf8.hpp"

namespace dovex::shell {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  // An all-blank text has to leave here, as substr throws when it starts at npos.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The host of an address, without user, port or the brackets of an IPv6 literal.
std::string host_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // Handled before the cut at ":", which would break an IPv6 address at its first colon.
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    return lower_ascii(
        rest.substr(1, close == std::string_view::npos ? rest.size() - 1 : close - 1));
  }
  return lower_ascii(rest.substr(0, rest.find(':')));
}

// The first variable of the list that is set and not blank.
std::optional<std::string> first_set(const ProxySources& sources,
                                     std::initializer_list<const char*> names) {
  // The order of the names is their precedence. A blank value counts as unset, so the next name
  // gets its turn.
  for (const char* name : names) {
    auto value = sources.environment(name);
    if (value && !trim_blanks(*value).empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

ProxySources system_proxy_sources() {
  return {
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
      },
      platform::system_proxy_for,
  };
}

std::string normalize_proxy_entry(std::string_view list) {
  std::string entry;
  std::string_view rest = list;
  for (;;) {
    const auto separator = rest.find(';');
    std::string piece = trim_unicode(rest.substr(0, separator));
    if (!piece.empty()) {
      entry = std::move(piece);
      break;
    }
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 1);
  }
  if (entry.empty()) entry = trim_unicode(list);
  if (entry.find("://") != std::string::npos) return entry;
  return "http://" + entry;
}

bool bypasses_proxy(std::string_view no_proxy, std::string_view host) {
  const std::string name = lower_ascii(host);
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string entry = lower_ascii(trim_blanks(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry == "*") return true;
    while (entry.starts_with('.')) entry.erase(0, 1);
    // What is left of a lone "." is empty, and would otherwise match a host ending in a dot.
    if (entry.empty()) continue;
    // The added dot keeps the match on a label boundary: "example.com" covers "api.example.com"
    // but not "badexample.com".
    if (name == entry || (name.size() > entry.size() && name.ends_with("." + entry))) return true;
  }
  return false;
}

std::optional<std::string> environment_proxy(const std::string& url, const ProxySources& sources) {
  auto proxy = first_set(sources, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  if (!proxy) return std::nullopt;
  auto no_proxy = first_set(sources, {"no_proxy", "NO_PROXY"});
  if (no_proxy && bypasses_proxy(*no_proxy, host_of(url))) return std::nullopt;
  return normalize_proxy_entry(*proxy);
}

std::optional<std::string> resolve_update_proxy(const std::string& url,
                                                const ProxySources& sources) {
  // environment_proxy answers none both for no variable and for a bypassed host, so whether a
  // proxy is named has to be asked separately here.
  if (first_set(sources, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})) {
    // The environment decides alone when it names a proxy: its bypass list
    // holds for this address even where the desktop's settings would not.
    return environment_proxy(url, sources);
  }
  // The desktop's resolver may look the host up (a configuration script
  // often does): a placeholder host under ".invalid" is never looked up.
  std::string host = host_of(url);
  while (host.ends_with('.')) host.pop_back();
  if (host == "invalid" || host.ends_with(".invalid")) return std::nullopt;
  auto system = sources.system ? sources.system(url) : std::nullopt;
  if (!system || trim_unicode(*system).empty()) return std::nullopt;
  return normalize_proxy_entry(*system);
}

}  // namespace dovex::shell
