#pragma once

// A private X display (Xvfb) for tests that open real windows, such as a
// browser script's browser. Xvfb picks a free display number itself.

#include <sys/types.h>

#include <optional>
#include <string>

namespace dovex::testing {

class XvfbDisplay {
 public:
  XvfbDisplay();   // starts Xvfb; `name()` is empty when it could not start
  ~XvfbDisplay();  // ends and reaps it
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":<number>", for DISPLAY; empty when there is no display.
  const std::string& name() const { return name_; }
  // Why there is no display.
  const std::string& failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string failure_;
};

}  // namespace dovex::testing
