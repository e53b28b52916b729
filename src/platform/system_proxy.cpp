#include "platform/system_proxy.hpp"

#include <gio/gio.h>

#include <memory>

#include "util/shared_library.hpp"

namespace dovex::platform {

namespace {

// GIO is loaded at the first lookup: only updates and the connection
// diagnosis ask, and linking it (with GLib, GObject and what they bring)
// would cost every start. The desktop program has it loaded already.
struct Gio {
  decltype(&::g_proxy_resolver_get_default) resolver_get_default = nullptr;
  decltype(&::g_proxy_resolver_lookup) resolver_lookup = nullptr;
  decltype(&::g_strfreev) strfreev = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
};

// None when GIO cannot be loaded: no proxy is then known.
const Gio* gio() {
  static const std::optional<Gio> loaded = []() -> std::optional<Gio> {
    static SharedLibrary library(DOVEX_GIO_LIBRARY);
    Gio gio;
    library.find("g_proxy_resolver_get_default", gio.resolver_get_default);
    library.find("g_proxy_resolver_lookup", gio.resolver_lookup);
    library.find("g_strfreev", gio.strfreev);
    library.find("g_error_free", gio.error_free);
    if (!library.ok()) return std::nullopt;
    return gio;
  }();
  return loaded ? &*loaded : nullptr;
}

struct StrvFree {
  void operator()(gchar** list) const { gio()->strfreev(list); }
};
struct ErrorFree {
  void operator()(GError* error) const { gio()->error_free(error); }
};

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
  const Gio* functions = gio();
  if (!functions) return std::nullopt;
  GProxyResolver* resolver = functions->resolver_get_default();  // not ours to release
  if (!resolver) return std::nullopt;
  GError* raw_error = nullptr;
  std::unique_ptr<gchar*, StrvFree> proxies(
      functions->resolver_lookup(resolver, url.c_str(), nullptr, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (error || !proxies || !proxies.get()[0]) return std::nullopt;
  std::string first = proxies.get()[0];
  if (first.empty() || first == "direct://") return std::nullopt;
  return first;
}

}  // namespace dovex::platform
