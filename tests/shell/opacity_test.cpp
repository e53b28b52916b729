/*
 * Checks, from tables of cases, how an opacity becomes a window alpha from 25 to 255, or none when
 * it isn't finite, and how it is written as text, where nothing is clamped.
 */
#include "shell/opacity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace dovex::shell {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The opacity is held to 0.1 to 1 before scaling by 255, so 0.05 gives 25 like 0.1; 0.85 gives
// 216.75, cut to 216 where rounding would give 217.
TEST(Opacity, AlphaIsClampedAndTruncated) {
  struct Case {
    double opacity;
    std::optional<int> alpha;
  };
  const std::vector<Case> cases = {
      {0.5, 127},
      {0.8, 204},
      {0.85, 216},
      {0.1, 25},
      {0.05, 25},
      {0.0, 25},
      {-3.0, 25},
      {1.0, 255},
      {1.5, 255},
      {0.999, 254},
      {0.1000001, 25},
      // Not a number at all: the window is left as it is, never made invisible.
      {kNaN, std::nullopt},
      {kInf, std::nullopt},
      {-kInf, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto alpha = window_alpha(c.opacity);
    EXPECT_EQ(alpha ? std::optional<int>(*alpha) : std::nullopt, c.alpha) << c.opacity;
  }
}

// No exponent is used however small or large the value, and 0.1 + 0.2 needs all its digits to read
// back as the same double.
TEST(Opacity, StoredTextIsTheShortestPlainDecimal) {
  struct Case {
    double opacity;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0.85, "0.85"},
      {1.0, "1"},
      {0.5, "0.5"},
      {0.05, "0.05"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e-7, "0.0000001"},
      {2e21, "2000000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.25, "-0.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(opacity_setting_text(c.opacity), c.text) << c.opacity;
}

}  // namespace
}  // namespace dovex::shell
