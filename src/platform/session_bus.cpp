/*
 * Asks GLib for the session bus once and keeps the outcome, connection or reason, for later
 * callers.
 */
#include "platform/session_bus.hpp"

#include <mutex>

namespace dovex::platform {

GDBusConnection* session_bus(std::string* missing) {
  static std::once_flag looked;
  static GDBusConnection* bus = nullptr;
  static std::string reason;
  std::call_once(looked, [] {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) reason = error ? error->message : "unknown";
    if (error) g_error_free(error);
  });
  // Written only inside call_once, `reason` needs no lock here.
  if (!bus && missing) *missing = reason;
  return bus;
}

}  // namespace dovex::platform
