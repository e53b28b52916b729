#pragma once

// The desktop's proxy settings for one address, as GIO's proxy resolver reads
// them (GNOME's settings, a configuration script through libproxy, or the
// environment, whichever GIO was set up with). It may block for long while a
// configuration script is fetched: never call it on the main thread.

#include <optional>
#include <string>

namespace dovex::platform {

// The first proxy GIO names for the address; none for "direct://", a failed
// lookup or an empty answer.
std::optional<std::string> system_proxy_for(const std::string& url);

}  // namespace dovex::platform
