#include "platform/system_proxy.hpp"

#include <gio/gio.h>

#include <memory>

namespace dovex::platform {

namespace {

struct StrvFree {
  void operator()(gchar** list) const { g_strfreev(list); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not ours to release
  if (!resolver) return std::nullopt;
  GError* raw_error = nullptr;
  std::unique_ptr<gchar*, StrvFree> proxies(
      g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (error || !proxies || !proxies.get()[0]) return std::nullopt;
  std::string first = proxies.get()[0];
  if (first.empty() || first == "direct://") return std::nullopt;
  return first;
}

}  // namespace dovex::platform
