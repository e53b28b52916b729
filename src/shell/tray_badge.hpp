#pragma once

// The count of pending prompts drawn onto the notification-area icon: a red
// disc in the bottom-right corner with a light rim and the count in white
// pixel digits ("9+" from ten on). A pure function: the input is never
// changed and nothing is kept between calls.

#include <cstdint>
#include <vector>

namespace dovex::shell {

// RGBA, 8 bits per channel, rows top to bottom without gaps.
struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const RgbaImage&) const = default;
};

// A new image of the same size; for a count of zero or less, an exact copy.
RgbaImage draw_tray_badge(const RgbaImage& image, std::int64_t count);

}  // namespace dovex::shell
