#include "shell/setup_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dovex::shell {
namespace {

TEST(SetupRules, SettingNumbers) {
  struct Case {
    std::string_view text;
    std::optional<double> number;
  };
  const std::vector<Case> cases = {
      {"1280", 1280.0},
      {"-20", -20.0},
      {"+5", 5.0},
      {"0.85", 0.85},
      {"1e3", 1000.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"", {}},
      {" 1280", {}},
      {"1280 ", {}},
      {"12px", {}},
      {"1,5", {}},
      {"0x10", {}},
      {"+-5", {}},
      {"--5", {}},
      // Not finite: never a size, a position or an opacity.
      {"inf", {}},
      {"-Infinity", {}},
      {"nan", {}},
      {"NaN", {}},
      {"1e999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(finite_setting_number(c.text), c.number) << c.text;
}

TEST(SetupRules, SizesNeverGoBelowTheMinimum) {
  struct Case {
    double width, height;
    WindowSize size;
  };
  const std::vector<Case> cases = {{500, 1000, {900, 1000}},
                                   {1280, 800, {1280, 800}},
                                   {100, 100, {900, 600}},
                                   {-5, 2000, {900, 2000}}};
  for (const auto& c : cases) EXPECT_EQ(restored_size(c.width, c.height), c.size);
}

TEST(SetupRules, AStoredPositionIsBroughtInsideAMonitor) {
  const Monitor plain{0, 0, 1920, 1080, 1.0};
  const Monitor scaled{1920, 0, 2880, 1800, 2.0};  // 1440 x 900 logical, left edge at 960
  struct Case {
    double x, y, width, height;
    std::vector<Monitor> monitors;
    std::optional<WindowPlace> place;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // clang-format off: one case a line, with its reason beside it
  const std::vector<Case> cases = {
      {100, 100, 900, 600, {plain}, WindowPlace{100, 100}},     // inside: stays
      {-99, 100, 900, 600, {plain}, WindowPlace{0, 100}},       // its left edge off the screen
      {1500, 700, 900, 600, {plain}, WindowPlace{1020, 480}},   // right and bottom edges off
      {100, -50, 900, 600, {plain}, WindowPlace{100, 0}},       // above the top
      {5000, 5000, 900, 600, {plain}, WindowPlace{1020, 480}},  // far away: into the nearest
      {-10, -10, 2000, 1200, {plain}, WindowPlace{0, 0}},       // larger: its corner inside
      {1000, 100, 900, 600, {scaled}, WindowPlace{1000, 100}},  // inside the scaled monitor's
                                                                // logical area
      {2000, 100, 900, 600, {scaled}, WindowPlace{1500, 100}},  // 960 + 1440 = 2400 is its right
                                                                // edge
      {1500, 100, 900, 600, {plain, scaled}, WindowPlace{1500, 100}},  // across both: stays
      {1700, 100, 900, 600, {plain, scaled}, WindowPlace{1500, 100}},  // mostly on the scaled one:
                                                                       // into it
      {2300, 100, 900, 600, {plain, scaled}, WindowPlace{1500, 100}},  // off the scaled one's right
      {100, 100, 900, 600, {}, std::nullopt},
      {nan, 100, 900, 600, {plain}, std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(placed_inside(c.x, c.y, c.width, c.height, c.monitors), c.place)
        << c.x << "," << c.y << " " << c.width << "x" << c.height;
  }
}

TEST(SetupRules, RunnerWindowSwitch) {
  EXPECT_FALSE(runner_window_on(std::string_view("false")));
  for (auto value :
       {std::optional<std::string_view>(), std::optional<std::string_view>("False"),
        std::optional<std::string_view>(""), std::optional<std::string_view>("true")}) {
    EXPECT_TRUE(runner_window_on(value));
  }
}

}  // namespace
}  // namespace dovex::shell
