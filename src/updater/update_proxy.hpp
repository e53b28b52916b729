#pragma once

// Which proxy the update check and the connection diagnosis hand to their
// HTTP client for an address: the environment's proxy variables first (with
// their bypass list), then the desktop's settings through GIO. Never fails:
// every step that finds nothing leads to the next, the last to no proxy.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dovex::shell {

// Where the answer may come from; tests give their own.
struct ProxySources {
  // The value of an environment variable; none when it is unset.
  std::function<std::optional<std::string>(const char* name)> environment;
  // The desktop's proxy for the address (may block).
  std::function<std::optional<std::string>(const std::string& url)> system;
};

// The process environment and GIO's resolver.
ProxySources system_proxy_sources();

// The first non-empty entry of a ";"-separated list (the whole list, trimmed,
// when there is none), with "http://" in front when it names no scheme.
std::string normalize_proxy_entry(std::string_view list);

// Whether the bypass list (`no_proxy` syntax: comma-separated host names or
// domain suffixes, a leading "." allowed, "*" for every host) excludes the host.
bool bypasses_proxy(std::string_view no_proxy, std::string_view host);

// The proxy the environment names for the address: none when no variable is
// set or the bypass list excludes its host.
std::optional<std::string> environment_proxy(const std::string& url, const ProxySources& sources);

// The proxy for the address. Blocking: call it from a worker.
std::optional<std::string> resolve_update_proxy(
    const std::string& url, const ProxySources& sources = system_proxy_sources());

}  // namespace dovex::shell
