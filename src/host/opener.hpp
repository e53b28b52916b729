#pragma once

#include "commands/host_surface.hpp"

namespace dovex::host {

// The desktop's default program for an address (the browser, the mail program).
class DesktopOpener : public commands::Opener {
 public:
  Status open(const std::string& address) override;
};

}  // namespace dovex::host
