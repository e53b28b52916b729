#pragma once

// The icon windows show until the platform offers a better one: a 32x32 RGBA
// emblem (a play mark on a navy tile) drawn at compile time, fully opaque so
// that it reads the same on light and dark title bars.

#include <cstdint>
#include <span>

namespace dovex::config {

struct IconImage {
  std::span<const std::uint8_t> rgba;  // row by row, 4 bytes per pixel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

IconImage default_window_icon();

}  // namespace dovex::config
