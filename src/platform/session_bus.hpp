#pragma once

// The desktop session's message bus, looked for once per program. Without a
// bus GLib starts `dbus-launch` on every look (a fork of the whole program,
// and a wait for it); a desktop without one is a normal case, and everything
// that wants the bus (the notification-area icon, notifications) asks here
// instead, so the answer "none" is found only once.

#include <gio/gio.h>

#include <string>

namespace dovex::platform {

// The shared session connection, or null when there is none (with the reason
// in `missing` when given). The first call looks, on the calling thread, and
// may take seconds without a bus; calls meanwhile wait for that look. The
// connection is held for the program's life.
GDBusConnection* session_bus(std::string* missing = nullptr);

}  // namespace dovex::platform
