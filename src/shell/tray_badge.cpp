/*
 * Draws a pending count onto a copy of an icon: a red disc with a softened rim at the bottom
 * right, and on it one digit, or "9+" from ten upwards. All sizes derive from the shorter side of
 * the image, so the badge scales with the icon. Drawing goes through Canvas, which drops pixels
 * outside the image; the layout code can therefore let shapes run over the edge on tiny icons.
 */
#include "shell/tray_badge.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

namespace dovex::shell {

namespace {

struct Colour {
  std::uint8_t r, g, b, a;
};

constexpr Colour kFill{220, 53, 69, 255};
constexpr Colour kDigit{255, 255, 255, 255};

// 3 x 5 glyphs, one byte per row from the top: 4 is the left column, 2 the
// middle one, 1 the right one. The plus sign first, then the digits by value.
constexpr std::array<std::array<std::uint8_t, 5>, 11> kFont{{
    {0, 2, 7, 2, 0},  // +
    {2, 5, 5, 5, 2},  // 0
    {2, 6, 2, 2, 7},  // 1
    {6, 1, 2, 4, 7},  // 2
    {6, 1, 6, 1, 6},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 6, 1, 6},  // 5
    {3, 4, 6, 5, 2},  // 6
    {7, 1, 2, 4, 4},  // 7
    {2, 5, 2, 5, 2},  // 8
    {2, 5, 3, 1, 6},  // 9
}};

const std::array<std::uint8_t, 5>* glyph_of(char c) {
  if (c == '+') return &kFont[0];
  if (c >= '0' && c <= '9') return &kFont[static_cast<std::size_t>(c - '0') + 1];
  return nullptr;
}

// Integer floor division: the text's placement rounds toward the top left.
std::int32_t floor_div(std::int32_t a, std::int32_t b) {
  // C++ division truncates toward zero, so a negative inexact quotient needs one less: -7 / 2
  // gives -3, and the floor is -4.
  std::int32_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Keeps a reference to the image and takes its size once, so the image must outlive the canvas and
// keep its dimensions. The buffer must already hold width * height * 4 bytes, because pixel checks
// coordinates and not the buffer's length.
class Canvas {
 public:
  explicit Canvas(RgbaImage& image)
      : image_(image),
        w_(static_cast<std::int64_t>(image.width)),
        h_(static_cast<std::int64_t>(image.height)) {}

  // Every write is clipped to the image.
  std::uint8_t* pixel(std::int64_t x, std::int64_t y) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return nullptr;
    return image_.rgba.data() + static_cast<std::size_t>((y * w_ + x) * 4);
  }

  void paint(std::int64_t x, std::int64_t y, Colour c) {
    if (std::uint8_t* p = pixel(x, y)) {
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }

  // White laid over the pixel at 180/255 opacity.
  void lighten(std::int64_t x, std::int64_t y) {
    if (std::uint8_t* p = pixel(x, y)) {
      for (int channel = 0; channel < 3; ++channel) {
        // The weights 75 and 180 add up to 255, so the result stays in a byte: 0 becomes 180 and
        // 255 stays 255.
        p[channel] = static_cast<std::uint8_t>((p[channel] * 75 + 180 * 255) / 255);
      }
      // Alpha is only ever raised, so the rim also shows on transparent pixels and opaque ones
      // stay opaque.
      p[3] = std::max<std::uint8_t>(p[3], 180);
    }
  }

 private:
  RgbaImage& image_;
  std::int64_t w_, h_;
};

}  // namespace

RgbaImage draw_tray_badge(const RgbaImage& image, std::int64_t count) {
  RgbaImage out = image;
  if (count <= 0) return out;
  // A buffer shorter than its stated size is drawn as far as it reaches.
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  Canvas canvas(out);

  // Capped before the cast, so that a huge unsigned size cannot turn negative.
  const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(out.width, INT32_MAX));
  const auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(out.height, INT32_MAX));
  const std::int32_t m = std::min(w, h);
  // For a 32 x 32 icon the disc is 19, r is 9 and the centre is 22, so the badge covers 13 to 31
  // and ends at the last pixel.
  const auto disc = static_cast<std::int32_t>(static_cast<float>(m) * 0.62f);
  const std::int32_t r = disc / 2;
  const std::int32_t cx = w - r - 1;
  const std::int32_t cy = h - r - 1;

  const std::int64_t r2 = static_cast<std::int64_t>(r) * r;
  // Squared distances avoid a root. With r = 9, up to 81 is filled and 82 to 99 is the rim.
  const std::int64_t outer2 = static_cast<std::int64_t>(r + 1) * (r + 1);
  for (std::int32_t dy = -r; dy <= r; ++dy) {
    for (std::int32_t dx = -r; dx <= r; ++dx) {
      const std::int64_t d2 =
          static_cast<std::int64_t>(dx) * dx + static_cast<std::int64_t>(dy) * dy;
      const std::int64_t x = static_cast<std::int64_t>(cx) + dx;
      const std::int64_t y = static_cast<std::int64_t>(cy) + dy;
      if (d2 <= r2) {
        canvas.paint(x, y, kFill);
      } else if (d2 < outer2) {
        canvas.lighten(x, y);
      }
    }
  }

  const std::string text = count < 10 ? std::string(1, static_cast<char>('0' + count)) : "9+";
  const auto k = static_cast<std::int32_t>(text.size());
  const auto box = static_cast<std::int32_t>(static_cast<float>(disc) * 0.78f);
  std::int32_t a = box / 5;
  // A glyph is 3 cells wide with a gap of 1 between glyphs, so k of them take 4k - 1 cells: 3 for
  // a digit, 7 for "9+".
  std::int32_t b = box / (4 * k - 1);
  // Also lifts a cell size of 0 to 1, so the text is still drawn on very small icons.
  if (a < 2) a = 1;
  if (b < 2) b = 1;
  // The smaller size fits both ways. On the 32-pixel icon the box is 14, so a digit gets min(2, 4)
  // = 2 and starts at x 19, y 17.
  const std::int32_t s = std::min(a, b);
  const std::int32_t y0 = cy - floor_div(5 * s, 2);
  std::int32_t x0 = cx - floor_div((4 * k - 1) * s, 2);

  for (char c : text) {
    const auto* glyph = glyph_of(c);
    if (!glyph) continue;
    for (std::int32_t row = 0; row < 5; ++row) {
      for (std::int32_t column = 0; column < 3; ++column) {
        // Shifting 4 right by the column gives 4, 2, 1, the bits for left, middle and right.
        if (((*glyph)[static_cast<std::size_t>(row)] & (4 >> column)) == 0) continue;
        const std::int64_t left = static_cast<std::int64_t>(x0) + column * s;
        const std::int64_t top = static_cast<std::int64_t>(y0) + row * s;
        for (std::int32_t py = 0; py < s; ++py) {
          for (std::int32_t px = 0; px < s; ++px) canvas.paint(left + px, top + py, kDigit);
        }
      }
    }
    x0 += 4 * s;
  }
  return out;
}

}  // namespace dovex::shell
