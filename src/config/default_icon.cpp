/*
 * Computes the pixels of a small square icon at compile time and hands out a view of them. For
 * every pixel, draw_emblem starts from the tile colour, then lets the frame test and after it the
 * mark test replace that colour. default_window_icon does no drawing; its span points into an
 * array that lives as long as the program, so callers have nothing to free.
 */
#include "config/default_icon.hpp"

#include <array>
#include <cstddef>

namespace dovex::config {
namespace {

constexpr std::uint32_t kSide = 32;

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kTile{0x1E, 0x3A, 0x5F};
constexpr Rgb kFrame{0x2F, 0x6F, 0xA8};
constexpr Rgb kMark{0xFF, 0xD4, 0x3B};

// Works on doubled coordinates so that pixel centres are whole numbers.
constexpr bool in_play_mark(int x2, int y2) {
  constexpr int kLeft = 22, kTip = 48, kMiddle = 31, kHalfHeight = 15;
  if (x2 < kLeft || x2 > kTip) return false;
  int off_axis = y2 > kMiddle ? y2 - kMiddle : kMiddle - y2;
  // The slanted edges are tested by cross-multiplying, which avoids a division. In column 11, x2
  // is 23 and off_axis may reach 14, so rows 8 to 22 are filled; in column 23, x2 is 47 and just
  // row 15 is left.
  return off_axis * (kTip - kLeft) <= kHalfHeight * (kTip - x2);
}

constexpr bool in_frame(std::uint32_t x, std::uint32_t y) {
  auto on_band = [](std::uint32_t v) {
    return v == 2 || v == 3 || v == kSide - 3 || v == kSide - 4;
  };
  // on_band looks at one coordinate at a time, so without this test pixel (2, 0) would count as
  // frame although it lies outside the square.
  bool inside_outer = x >= 2 && x <= kSide - 3 && y >= 2 && y <= kSide - 3;
  return inside_outer && (on_band(x) || on_band(y));
}

constexpr std::array<std::uint8_t, kSide * kSide * 4> draw_emblem() {
  std::array<std::uint8_t, kSide * kSide * 4> pixels{};
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      Rgb colour = kTile;
      if (in_frame(x, y)) colour = kFrame;
      if (in_play_mark(static_cast<int>(2 * x + 1), static_cast<int>(2 * y + 1))) colour = kMark;
      std::size_t at = (y * kSide + x) * 4;
      pixels[at] = colour.r;
      pixels[at + 1] = colour.g;
      pixels[at + 2] = colour.b;
      pixels[at + 3] = 0xFF;
    }
  }
  return pixels;
}

constexpr std::array<std::uint8_t, kSide* kSide* 4> kEmblem = draw_emblem();

}  // namespace

IconImage default_window_icon() {
  return {.rgba = kEmblem, .width = kSide, .height = kSide};
}

}  // namespace dovex::config
