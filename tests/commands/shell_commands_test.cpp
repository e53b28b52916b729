/*
 * Runs the window opacity and autostart commands through the harness's ok and error helpers, then
 * checks the effects outside the answer: the alpha of the fake app's window, the window_opacity
 * row in the database, and the autostart entry on disk. A window has to be opened before its
 * opacity can be set. The opacity tests tell apart what is drawn from what is stored, since either
 * can change without the other.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "commands/command_harness.hpp"
#include "db/settings.hpp"
#include "support/raw_sqlite.hpp"

namespace dovex::testing {
namespace {

using nlohmann::json;

class ShellCommandsTest : public CommandTest {
 protected:
  // A read that fails is reported as a test failure and also gives nullopt; without such a
  // failure, nullopt means that nothing is stored.
  std::optional<std::string> stored_opacity() {
    auto value = db::select_setting(db(), "window_opacity");
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
};

TEST_F(ShellCommandsTest, SetWindowOpacityDrawsAndRemembers) {
  app_.open_window("main");
  struct Case {
    double opacity;
    int alpha;
    std::string stored;
  };
  // The drawn alpha is the opacity held to 0.1 to 1, times 255, fraction dropped: 0.05 draws as
  // 0.1, so 25.5 gives 25. The stored text keeps the number as it was asked for.
  const std::vector<Case> cases = {
      {0.5, 127, "0.5"}, {0.05, 25, "0.05"}, {1.5, 255, "1.5"}, {1, 255, "1"}, {0.85, 216, "0.85"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ok("set_window_opacity", {{"opacity", c.opacity}}), nullptr);
    EXPECT_EQ(app_.window_alpha("main"), c.alpha) << c.opacity;
    EXPECT_EQ(stored_opacity(), c.stored) << c.opacity;
  }
}

TEST_F(ShellCommandsTest, OpacityThatIsNotANumberChangesNothing) {
  app_.open_window("main");
  // Sets a known state first, so that a refused value which still drew or stored something would
  // show below.
  ok("set_window_opacity", {{"opacity", 0.5}});
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(error("set_window_opacity", {{"opacity", bad}}), "Opacity must be a finite number");
    EXPECT_EQ(error("apply_window_opacity", {{"windowLabel", "main"}, {"opacity", bad}}),
              "Opacity must be a finite number");
  }
  EXPECT_EQ(app_.window_alpha("main"), 127);
  EXPECT_EQ(stored_opacity(), "0.5");
}

TEST_F(ShellCommandsTest, WithoutTheWindowNothingIsStored) {
  EXPECT_EQ(error("set_window_opacity", {{"opacity", 0.5}}), "Window not found");
  EXPECT_EQ(stored_opacity(), std::nullopt);
}

TEST_F(ShellCommandsTest, AStoreThatFailsKeepsTheNewOpacity) {
  app_.open_window("main");
  // Dropped through a second connection, so the command's own write is what fails, after the
  // window is already drawn.
  RawSqlite(dir_ / "dovex.db").exec("DROP TABLE settings");
  EXPECT_EQ(error("set_window_opacity", {{"opacity", 0.5}}), "no such table: settings");
  EXPECT_EQ(app_.window_alpha("main"), 127);
}

TEST_F(ShellCommandsTest, ApplyWindowOpacityByLabelStoresNothing) {
  app_.open_window("main");
  EXPECT_EQ(error("apply_window_opacity", {{"windowLabel", "runner"}, {"opacity", 0.5}}),
            "Window not found");
  app_.open_window("runner");
  EXPECT_EQ(ok("apply_window_opacity", {{"windowLabel", "runner"}, {"opacity", 0.8}}), nullptr);
  EXPECT_EQ(app_.window_alpha("runner"), 204);
  EXPECT_EQ(app_.window_alpha("main"), 255);
  // Labels are matched exactly.
  EXPECT_EQ(error("apply_window_opacity", {{"windowLabel", "Runner"}, {"opacity", 0.5}}),
            "Window not found");
  EXPECT_EQ(stored_opacity(), std::nullopt);
}

TEST_F(ShellCommandsTest, AutostartSwitchesOnAndOff) {
  EXPECT_EQ(ok("get_autostart_enabled", json::object()), false);
  EXPECT_EQ(ok("set_autostart_enabled", {{"enabled", true}}), nullptr);
  EXPECT_EQ(ok("get_autostart_enabled", json::object()), true);
  const auto entry = dir_ / "config" / "autostart" / "dovex.desktop";
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The leading newline demands that Exec starts a line of its own; a missing file reads as empty
  // text and fails here too.
  EXPECT_THAT(text, ::testing::HasSubstr("\nExec=\""));
  EXPECT_EQ(ok("set_autostart_enabled", {{"enabled", false}}), nullptr);
  EXPECT_EQ(ok("get_autostart_enabled", json::object()), false);
  EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace dovex::testing
