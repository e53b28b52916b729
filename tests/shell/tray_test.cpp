/*
 * Drives the tray code against a fake notification area, the test database and an application that
 * counts its runner openings. create_tray hands icon, menu and handlers to the fake and leaves its
 * own state in the application; refresh_tray_badge finds that state, reads language and pending
 * prompts, and writes tooltip, icon and labels through the same indicator. A test therefore
 * changes rows, refreshes and reads the fake, or calls the stored handlers to play a click, which
 * needs create() first.
 */
#include "shell/tray.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "commands/command_harness.hpp"
#include "db/db_fixture.hpp"

namespace dovex::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The notification-area layer as a record of what was asked of it.
class FakeIndicator : public TrayIndicator {
 public:
  Status build(std::string_view id, const RgbaImage& icon, const std::string& tooltip,
               const std::vector<TrayMenuEntry>& menu, TrayHandlers handlers) override {
    // Returns before anything is recorded, so a failed build leaves no icon, texts or handlers
    // behind.
    if (fail_build) return fail("no tray here");
    built_id = id;
    this->icon = icon;
    this->tooltip = tooltip;
    this->menu = menu;
    // Copies the first labels, so texts has an entry for each item before set_menu_text is ever
    // called; menu keeps the labels of the build.
    for (const auto& entry : menu) texts[entry.id] = entry.text;
    this->handlers = std::move(handlers);
    return {};
  }
  Status set_tooltip(const std::string& text) override {
    if (fail_setters) return fail("tooltip refused");
    tooltip = text;
    return {};
  }
  Status set_icon(const RgbaImage& image) override {
    if (fail_setters) return fail("icon refused");
    icon = image;
    return {};
  }
  // Works even while fail_setters is on, so a test can see that a refused tooltip or icon does not
  // stop the menu update.
  Status set_menu_text(std::string_view id, const std::string& text) override {
    texts[std::string(id)] = text;
    return {};
  }

  bool is_shown() const override { return shown; }

  bool fail_build = false;
  bool fail_setters = false;
  bool shown = true;
  std::string built_id;
  RgbaImage icon;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  std::map<std::string, std::string> texts;
  TrayHandlers handlers;
};

// Notes the requests instead of showing windows or ending the program. The lists only grow, so a
// test with several cases clears them in between.
class FakeActions : public TrayActions {
 public:
  void show_window(std::string_view label) override { shown.emplace_back(label); }
  void quit_asked() override { ++quits; }
  void tray_shown_changed(bool shown) override { presence.push_back(shown); }
  std::vector<std::string> shown;
  std::size_t quits = 0;
  std::vector<bool> presence;
};

class TrayTest : public testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // refresh_tray_badge gets nothing but the application, so the database has to be among its
    // states before a test begins.
    app_.states().manage(db_);
    add_script("s");
  }

  // A failed ASSERT leaves only this helper, not the test that called it.
  void create() { ASSERT_TRUE(create_tray(app_, actions_, indicator_, base_).has_value()); }

  // Prompts in the given status, one schedule each (one pending per schedule).
  void add_prompts(int count, const std::string& status = "pending") {
    for (int i = 0; i < count; ++i) {
      // next_ runs on through the whole test, because the cases delete prompts but not schedules,
      // and ids starting again at 0 would meet the old ones. Two pending and then four opened give
      // pending-0, pending-1 and opened-2 to opened-5.
      const std::string id = fmt::format("{}-{}", status, next_++);
      add_schedule(id, "s");
      raw().exec(
          "INSERT INTO pending_prompts (id, schedule_id, script_id, triggered_at, status, "
          "updated_at) VALUES ('" +
          id + "', '" + id + "', 's', 't', '" + status + "', 't')");
    }
  }

  void click(TrayEventKind kind, MouseButton button, ButtonState state) {
    indicator_->handlers.on_icon(TrayIconEvent{kind, button, state});
  }

  // Every byte is 40, a value found in neither fill, digits nor rim, so any badge makes the icon
  // differ.
  const RgbaImage base_{std::vector<std::uint8_t>(32 * 32 * 4, 40), 32, 32};
  testing::RecordingApp app_;
  FakeActions actions_;
  std::shared_ptr<FakeIndicator> indicator_ = std::make_shared<FakeIndicator>();
  int next_ = 0;
};

TEST_F(TrayTest, CreatesTheIconWithItsMenu) {
  // Stored before create(), as the menu gets its words when it is built.
  raw().exec("INSERT INTO settings (key, value) VALUES ('language', 'ja')");
  create();
  EXPECT_EQ(indicator_->built_id, "dovex_main_tray");
  EXPECT_EQ(indicator_->icon, base_);
  EXPECT_EQ(indicator_->tooltip, "Dovex");
  EXPECT_THAT(indicator_->menu,
              ElementsAre(TrayMenuEntry{"show_main", "Dovex を表示"},
                          TrayMenuEntry{"show_runner", "Runner"}, TrayMenuEntry{"quit", "終了"}));
  // The plain picture stays in the states because each refresh draws its badge on it anew. The
  // ASSERT ends the test before an empty result is followed.
  ASSERT_TRUE(app_.states().find<TrayBaseIcon>());
  EXPECT_EQ(app_.states().find<TrayBaseIcon>()->image, base_);
  ASSERT_TRUE(app_.states().find<RunnerMenuItem>());
  EXPECT_EQ(app_.states().find<RunnerMenuItem>()->item->id, "show_runner");
}

TEST_F(TrayTest, AFailedBuildIsReported) {
  indicator_->fail_build = true;
  auto made = create_tray(app_, actions_, indicator_, base_);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "no tray here");
  // Nothing shows the program: closing its window must end it.
  EXPECT_FALSE(tray_is_shown(app_));
}

// The indicator is asked each time: the flag changes below without a refresh, and the answer
// changes with it.
TEST_F(TrayTest, TheIconCountsAsShownOnlyWhileAPanelHoldsIt) {
  EXPECT_FALSE(tray_is_shown(app_));
  create();
  EXPECT_TRUE(tray_is_shown(app_));
  indicator_->shown = false;  // the panel went away
  EXPECT_FALSE(tray_is_shown(app_));
}

TEST_F(TrayTest, TooltipMenuAndBadgeFollowThePendingCount) {
  raw().exec("INSERT INTO settings (key, value) VALUES ('language', 'ja')");
  create();
  struct Case {
    int pending;
    std::string tooltip;
    std::string runner;
    std::int64_t badge;  // what the icon shows; 0 for the plain icon
  };
  const std::vector<Case> cases = {
      {0, "Dovex", "Runner", 0},
      {1, "Dovex — 未対応 1 件", "Runner (1)", 1},
      {3, "Dovex — 未対応 3 件", "Runner (3)", 3},
      {12, "Dovex — 未対応 12 件", "Runner (12)", 12},
      {1, "Dovex — 未対応 1 件", "Runner (1)", 1},  // going down again
      {0, "Dovex", "Runner", 0},                    // the badge disappears
  };
  for (const auto& c : cases) {
    raw().exec("DELETE FROM pending_prompts");
    add_prompts(c.pending);
    refresh_tray_badge(app_);
    EXPECT_EQ(indicator_->tooltip, c.tooltip) << c.pending;
    EXPECT_EQ(indicator_->texts["show_runner"], c.runner) << c.pending;
    // The expected icon is drawn from base_, not from the last icon. A badge on a badged icon
    // would lighten the rim twice, 40 to 191 and then to 236, and a count of 0 could not bring the
    // plain icon back.
    EXPECT_EQ(indicator_->icon, draw_tray_badge(base_, c.badge)) << c.pending;
    EXPECT_EQ(indicator_->texts["show_main"], "Dovex を表示");
    EXPECT_EQ(indicator_->texts["quit"], "終了");
  }
  // Twelve shows "9+", as every count from ten does.
  EXPECT_EQ(draw_tray_badge(base_, 12), draw_tray_badge(base_, 10));
}

// What the icon shows on hovering speaks the same language as its menu.
TEST_F(TrayTest, MenuAndTooltipSpeakTheInterfaceLanguage) {
  struct Case {
    const char* stored;  // nullptr: never chosen
    std::string show;
    std::string quit;
    std::string tooltip;  // with two prompts pending
  };
  // A missing or unknown language, such as fr, falls back to English. The ja case stands between
  // English ones, so the labels must change in both directions.
  const std::vector<Case> cases = {
      {nullptr, "Show Dovex", "Quit", "Dovex — 2 pending"},
      {"en", "Show Dovex", "Quit", "Dovex — 2 pending"},
      {"ja", "Dovex を表示", "終了", "Dovex — 未対応 2 件"},
      {"fr", "Show Dovex", "Quit", "Dovex — 2 pending"},
      {"en", "Show Dovex", "Quit", "Dovex — 2 pending"},  // back from Japanese
  };
  create();
  add_prompts(2);
  for (const auto& c : cases) {
    // Deleting first leaves no row for the nullptr case and keeps the key from being inserted
    // twice.
    raw().exec("DELETE FROM settings WHERE key = 'language'");
    if (c.stored) {
      raw().exec(std::string("INSERT INTO settings (key, value) VALUES ('language', '") + c.stored +
                 "')");
    }
    refresh_tray_badge(app_);
    const char* shown = c.stored ? c.stored : "(none)";
    EXPECT_EQ(indicator_->texts["show_main"], c.show) << shown;
    EXPECT_EQ(indicator_->texts["quit"], c.quit) << shown;
    EXPECT_EQ(indicator_->texts["show_runner"], "Runner (2)") << shown;
    EXPECT_EQ(indicator_->tooltip, c.tooltip) << shown;
  }
}

TEST_F(TrayTest, PromptsTheRunnerTookDoNotCount) {
  create();
  add_prompts(2);
  add_prompts(4, "opened");
  refresh_tray_badge(app_);
  EXPECT_EQ(indicator_->tooltip, "Dovex — 2 pending");
  EXPECT_EQ(indicator_->texts["show_runner"], "Runner (2)");
}

TEST_F(TrayTest, ACountThatFailsCountsAsNone) {
  create();
  add_prompts(3);
  refresh_tray_badge(app_);
  // Makes sure a count was showing; otherwise the plain texts below could simply be those of the
  // build.
  ASSERT_EQ(indicator_->texts["show_runner"], "Runner (3)");

  // Without its table the prompts cannot be counted, and the refresh must take the 3 back rather
  // than keep it.
  raw().exec("DROP TABLE pending_prompts");
  refresh_tray_badge(app_);
  EXPECT_EQ(indicator_->tooltip, "Dovex");
  EXPECT_EQ(indicator_->texts["show_runner"], "Runner");
  EXPECT_EQ(indicator_->icon, base_);

  // A left click then shows the main window rather than the runner.
  click(TrayEventKind::Click, MouseButton::Left, ButtonState::Up);
  EXPECT_EQ(app_.runner_openings(), 0u);
  EXPECT_THAT(actions_.shown, ElementsAre("main"));
}

TEST_F(TrayTest, RefreshSurvivesWhatItCannotDo) {
  // Before the icon exists there is nothing to refresh.
  add_prompts(2);
  refresh_tray_badge(app_);
  EXPECT_TRUE(indicator_->tooltip.empty());

  create();
  // Tooltip and icon refused: the runner item is still brought up to date.
  indicator_->fail_setters = true;
  refresh_tray_badge(app_);
  EXPECT_EQ(indicator_->texts["show_runner"], "Runner (2)");
  // Still the tooltip of the build: create() sets "Dovex" although two prompts are waiting, and
  // the number comes only with a refresh.
  EXPECT_EQ(indicator_->tooltip, "Dovex");
}

TEST_F(TrayTest, OnlyALeftReleaseActsOnTheIcon) {
  create();
  struct Case {
    TrayEventKind kind;
    MouseButton button;
    ButtonState state;
    int pending;
    std::size_t runner_openings;
    std::vector<std::string> shown;
  };
  using K = TrayEventKind;
  using B = MouseButton;
  using S = ButtonState;
  // A left release opens the runner when prompts wait and shows the main window when none do. The
  // other events, press and double click among them, are expected to do nothing.
  const std::vector<Case> cases = {
      {K::Click, B::Left, S::Up, 0, 0, {"main"}}, {K::Click, B::Left, S::Up, 3, 1, {}},
      {K::Click, B::Left, S::Down, 3, 0, {}},     {K::Click, B::Right, S::Up, 3, 0, {}},
      {K::Click, B::Middle, S::Up, 0, 0, {}},     {K::DoubleClick, B::Left, S::Up, 3, 0, {}},
      {K::DoubleClick, B::Left, S::Up, 0, 0, {}}, {K::Enter, B::Left, S::Up, 3, 0, {}},
      {K::Move, B::Left, S::Up, 0, 0, {}},        {K::Leave, B::Left, S::Up, 3, 0, {}},
  };
  for (const auto& c : cases) {
    raw().exec("DELETE FROM pending_prompts");
    add_prompts(c.pending);
    const std::size_t before = app_.runner_openings();
    actions_.shown.clear();
    // No refresh comes before the click, so the handler has to count the prompts itself to choose
    // between runner and main window.
    click(c.kind, c.button, c.state);
    EXPECT_EQ(app_.runner_openings() - before, c.runner_openings)
        << static_cast<int>(c.kind) << "/" << static_cast<int>(c.button) << "/" << c.pending;
    EXPECT_EQ(actions_.shown, c.shown)
        << static_cast<int>(c.kind) << "/" << static_cast<int>(c.button);
  }
  EXPECT_EQ(actions_.quits, 0u);
}

TEST_F(TrayTest, MenuItemsByTheirIds) {
  create();
  struct Case {
    std::string id;
    std::size_t runner_openings;
    std::vector<std::string> shown;
    std::size_t quits = 0;  // asked to end the program
  };
  // Ids must match to the letter: "Quit" and "show_runner " with its trailing space do nothing.
  // Unlike a left click, show_runner does not depend on the count.
  const std::vector<Case> cases = {
      {"show_main", 0, {"main"}, {}},
      {"show_runner", 1, {}, {}},  // also with nothing pending
      {"quit", 0, {}, 1},
      {"Quit", 0, {}, 0},
      {"show_runner ", 0, {}, {}},
      {"", 0, {}, {}},
  };
  for (const auto& c : cases) {
    const std::size_t before = app_.runner_openings();
    actions_.shown.clear();
    actions_.quits = 0;
    indicator_->handlers.on_menu(c.id);
    EXPECT_EQ(app_.runner_openings() - before, c.runner_openings) << c.id;
    EXPECT_EQ(actions_.shown, c.shown) << c.id;
    EXPECT_EQ(actions_.quits, c.quits) << c.id;
  }
}

// Unlike the badge, the texts do not stop at "9+", and the digits are not grouped. A count below
// zero reads like none.
TEST(TrayTexts, CountsAreWrittenInFull) {
  EXPECT_EQ(tray_tooltip(-4, "ja"), "Dovex");
  EXPECT_EQ(tray_tooltip(-4, "en"), "Dovex");
  EXPECT_EQ(tray_tooltip(123456789, "ja"), "Dovex — 未対応 123456789 件");
  EXPECT_EQ(tray_tooltip(123456789, "en"), "Dovex — 123456789 pending");
  EXPECT_EQ(runner_item_text(-1), "Runner");
  EXPECT_EQ(runner_item_text(1000), "Runner (1000)");
}

}  // namespace
}  // namespace dovex::shell
