/*
 * Checks the pictures that draw_tray_badge makes from an icon and a count, down to single pixels.
 * Where the layout matters, the badge goes on a transparent image, so that whatever is no longer
 * zero belongs to it, and the pixels are sorted by exact colour into letters: for a whole image,
 * compared with rows of text, or for one point of a table. The other tests compare whole images or
 * byte counts, for counts that draw nothing, counts that look alike and very small sizes.
 */
#include "shell/tray_badge.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/default_icon.hpp"

namespace dovex::shell {
namespace {

// The width is widened to size_t first, so the byte count is not worked out in 32 bits.
RgbaImage transparent(std::uint32_t width, std::uint32_t height) {
  return {std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 0), width,
          height};
}

RgbaImage filled(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  return {std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, value), width,
          height};
}

// Rows follow one another without padding: (13, 21) in an image 32 wide starts at byte (21 * 32 +
// 13) * 4 = 2740. The range is not checked, so x and y must lie inside the image.
std::vector<std::uint8_t> pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const auto* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// What a pixel of a badge drawn on a transparent image shows: '.' untouched,
// 'R' disc fill, 'r' rim, 'W' digit.
char kind(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const auto p = pixel(image, x, y);
  if (p == std::vector<std::uint8_t>{0, 0, 0, 0}) return '.';
  if (p == std::vector<std::uint8_t>{220, 53, 69, 255}) return 'R';
  if (p == std::vector<std::uint8_t>{180, 180, 180, 180}) return 'r';
  if (p == std::vector<std::uint8_t>{255, 255, 255, 255}) return 'W';
  // No golden picture and no case expects '?', so a colour that is off by one step fails the
  // comparison.
  return '?';
}

std::string picture(const RgbaImage& image) {
  std::string rows;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) rows += kind(image, x, y);
    rows += '\n';
  }
  return rows;
}

// Ends each row with a newline as picture() does; the two must stay alike or nothing would match.
std::string golden(std::initializer_list<const char*> rows) {
  std::string text;
  for (const char* row : rows) (text += row) += '\n';
  return text;
}

// On 32 x 32 the disc covers columns and rows 13 to 31, and a digit is 3 x 5 cells of 2 x 2
// pixels: the 3 fills columns 19 to 24 of rows 17 to 26. "9+" takes 3 + 1 + 3 cells, 14 pixels,
// from column 15 to 28.
TEST(TrayBadge, GoldenPicturesOfThreeAndTwelve) {
  const std::string three = golden({
      "................................", "................................",
      "................................", "................................",
      "................................", "................................",
      "................................", "................................",
      "................................", "................................",
      "................................", "................................",
      "................................", "..................rrrrRrrrr.....",
      ".................rRRRRRRRRRr....", "...............rrRRRRRRRRRRRrr..",
      "...............rRRRRRRRRRRRRRr..", "..............rRRRRWWWWRRRRRRRr.",
      ".............rRRRRRWWWWRRRRRRRRr", ".............rRRRRRRRRRWWRRRRRRr",
      ".............rRRRRRRRRRWWRRRRRRr", ".............rRRRRRWWWWRRRRRRRRr",
      ".............RRRRRRWWWWRRRRRRRRR", ".............rRRRRRRRRRWWRRRRRRr",
      ".............rRRRRRRRRRWWRRRRRRr", ".............rRRRRRWWWWRRRRRRRRr",
      ".............rRRRRRWWWWRRRRRRRRr", "..............rRRRRRRRRRRRRRRRr.",
      "...............rRRRRRRRRRRRRRr..", "...............rrRRRRRRRRRRRrr..",
      ".................rRRRRRRRRRr....", "..................rrrrRrrrr.....",
  });
  const std::string twelve = golden({
      "................................", "................................",
      "................................", "................................",
      "................................", "................................",
      "................................", "................................",
      "................................", "................................",
      "................................", "................................",
      "................................", "..................rrrrRrrrr.....",
      ".................rRRRRRRRRRr....", "...............rrRRRRRRRRRRRrr..",
      "...............rRRRRRRRRRRRRRr..", "..............rRRWWRRRRRRRRRRRr.",
      ".............rRRRWWRRRRRRRRRRRRr", ".............rRWWRRWWRRRRWWRRRRr",
      ".............rRWWRRWWRRRRWWRRRRr", ".............rRRRWWWWRRWWWWWWRRr",
      ".............RRRRWWWWRRWWWWWWRRR", ".............rRRRRRWWRRRRWWRRRRr",
      ".............rRRRRRWWRRRRWWRRRRr", ".............rRWWWWRRRRRRRRRRRRr",
      ".............rRWWWWRRRRRRRRRRRRr", "..............rRRRRRRRRRRRRRRRr.",
      "...............rRRRRRRRRRRRRRr..", "...............rrRRRRRRRRRRRrr..",
      ".................rRRRRRRRRRr....", "..................rrrrRrrrr.....",
  });
  EXPECT_EQ(picture(draw_tray_badge(transparent(32, 32), 3)), three);
  EXPECT_EQ(picture(draw_tray_badge(transparent(32, 32), 12)), twelve);
}

TEST(TrayBadge, NoCountLeavesTheImageAsItWas) {
  const config::IconImage icon = config::default_window_icon();
  const RgbaImage base{{icon.rgba.begin(), icon.rgba.end()}, icon.width, icon.height};
  // INT64_MIN has no positive counterpart in 64 bits, so code that negated the count would
  // overflow here.
  for (std::int64_t count : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN}) {
    EXPECT_EQ(draw_tray_badge(base, count), base) << count;
  }
  // The input is never changed, whatever is drawn.
  const RgbaImage copy = base;
  const RgbaImage badged = draw_tray_badge(base, 5);
  EXPECT_EQ(base, copy);
  EXPECT_NE(badged, base);
  EXPECT_EQ(badged.width, base.width);
  EXPECT_EQ(badged.height, base.height);
}

// The change comes between 9 and 10. INT64_MAX also guards against narrowing: cut to 32 bits it
// would be -1, which draws no badge.
TEST(TrayBadge, TenAndMoreAllShowNinePlus) {
  const RgbaImage ten = draw_tray_badge(transparent(32, 32), 10);
  EXPECT_EQ(draw_tray_badge(transparent(32, 32), 1000), ten);
  EXPECT_EQ(draw_tray_badge(transparent(32, 32), INT64_MAX), ten);
  EXPECT_NE(draw_tray_badge(transparent(32, 32), 9), ten);
}

// Exact pixels for the sizes the icon comes in.
TEST(TrayBadge, PixelsBySizeAndCount) {
  struct Case {
    std::uint32_t width, height;
    std::int64_t count;
    std::uint32_t x, y;
    char kind;
  };
  // Many points sit on either side of an edge. With radius 9, (13, 21) is 9 columns and 1 row from
  // the centre: 81 + 1 = 82 is just beyond 9 * 9, so it is rim, while (12, 22) at 100 is outside.
  // In 64 x 64 the 1 is 3 cells of 6 pixels wide, columns 35 to 52, so at its foot 52 is still
  // white and 53 is fill again.
  const std::vector<Case> cases = {
      // 32 x 32: disc of radius 9 round (22, 22).
      {32, 32, 1, 31, 22, 'R'},
      {32, 32, 1, 22, 13, 'R'},
      {32, 32, 1, 13, 13, '.'},
      {32, 32, 1, 12, 22, '.'},
      {32, 32, 1, 13, 21, 'r'},
      {32, 32, 1, 31, 31, '.'},
      // 16 x 16: radius 4 round (11, 11), digits at scale 1, block at (10, 9).
      {16, 16, 1, 15, 11, 'R'},
      {16, 16, 1, 7, 11, 'R'},
      {16, 16, 1, 6, 11, '.'},
      {16, 16, 1, 11, 9, 'W'},
      {16, 16, 1, 10, 9, 'R'},
      {16, 16, 1, 10, 13, 'W'},
      {16, 16, 1, 12, 13, 'W'},
      // 64 x 64: radius 19 round (44, 44); one digit at scale 6 from (35, 29).
      {64, 64, 1, 63, 44, 'R'},
      {64, 64, 1, 25, 44, 'R'},
      {64, 64, 1, 41, 29, 'W'},
      {64, 64, 1, 46, 34, 'W'},
      {64, 64, 1, 47, 29, 'R'},
      {64, 64, 1, 35, 58, 'W'},
      {64, 64, 1, 52, 58, 'W'},
      {64, 64, 1, 53, 58, 'R'},
      // "9+" at scale 4 from (30, 34): the 9 from column 30, the plus from 46.
      {64, 64, 12, 34, 34, 'W'},
      {64, 64, 12, 30, 34, 'R'},
      {64, 64, 12, 46, 42, 'W'},
      {64, 64, 12, 57, 42, 'W'},
      {64, 64, 12, 58, 42, 'R'},
      // Wider than high: the disc follows the shorter side, in the right corner.
      {40, 20, 1, 39, 13, 'R'},
      {40, 20, 1, 27, 13, 'R'},
      {40, 20, 1, 26, 13, '.'},
      {40, 20, 1, 27, 10, 'r'},
      // 1 x 1: the fill, then the middle of every digit's third row; "9+"
      // leaves the only column free.
      {1, 1, 1, 0, 0, 'W'},
      {1, 1, 9, 0, 0, 'W'},
      {1, 1, 10, 0, 0, 'R'},
      {1, 1, 1000, 0, 0, 'R'},
  };
  for (const auto& c : cases) {
    // The base has to be transparent, since kind() knows the rim only by its colour over zero
    // bytes.
    const RgbaImage badged = draw_tray_badge(transparent(c.width, c.height), c.count);
    EXPECT_EQ(kind(badged, c.x, c.y), c.kind)
        << c.width << "x" << c.height << " count " << c.count << " at " << c.x << "," << c.y;
  }
}

// The point (13, 21) is a rim pixel of the 32 x 32 picture. Each colour byte is rounded down: over
// 200 it is (200 * 75 + 180 * 255) / 255 = 60900 / 255 = 238.
TEST(TrayBadge, TheRimLightensWhatIsUnderIt) {
  struct Case {
    std::uint8_t under;
    std::vector<std::uint8_t> rim;
  };
  const std::vector<Case> cases = {
      {0, {180, 180, 180, 180}},
      {255, {255, 255, 255, 255}},
      {100, {209, 209, 209, 180}},  // (100 * 75 + 180 * 255) / 255, alpha raised to 180
      {200, {238, 238, 238, 200}},  // an alpha above 180 is kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixel(draw_tray_badge(filled(32, 32, c.under), 1), 13, 21), c.rim) << int(c.under);
  }
}

// Only the byte count is compared, so a drawing that leaves the image would have to show as a
// crash or a changed size. The counts 1 and 7 draw one digit, 10 draws two signs.
TEST(TrayBadge, AnySizeIsDrawnWithoutFault) {
  for (std::uint32_t side : {1u, 2u, 3u, 5u, 7u, 200u}) {
    for (std::int64_t count : {1, 7, 10}) {
      const RgbaImage badged = draw_tray_badge(transparent(side, side), count);
      EXPECT_EQ(badged.rgba.size(), static_cast<std::size_t>(side) * side * 4);
    }
  }
  EXPECT_TRUE(draw_tray_badge(transparent(0, 0), 3).rgba.empty());
  EXPECT_EQ(draw_tray_badge(transparent(1, 300), 3).rgba.size(), 1200u);
}

}  // namespace
}  // namespace dovex::shell
