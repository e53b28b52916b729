#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace dovex::testing {

// Polls until the condition holds or the (generous) timeout runs out; a test
// fails on false instead of hanging. Never a measure of speed.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace dovex::testing
