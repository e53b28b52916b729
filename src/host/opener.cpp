/*
 * Launches the desktop's default handler for an address through GIO, turning a GError into a
 * failed Status.
 */
#include "host/opener.hpp"

#include <gio/gio.h>

#include "host/glib_handles.hpp"

namespace dovex::host {

Status DesktopOpener::open(const std::string& address) {
  GErrorSlot error;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, error.out())) {
    return fail(std::string("Failed to open: ") + error.message());
  }
  return {};
}

}  // namespace dovex::host
