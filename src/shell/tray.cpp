/*
 * Connects the notification-area icon to the program through objects registered in the app's
 * shared states. create_tray registers them and hands the indicator its handlers, which pass menu
 * choices and clicks on to the app or to TrayActions. refresh_tray_badge later looks the same
 * objects up, reads the pending count and language afresh from the database, and pushes new texts
 * and a new image. Whatever is not registered yet is skipped, so a refresh before the tray exists
 * does no harm.
 */
#include "shell/tray.hpp"

#include <fmt/format.h>

#include "db/pending_prompts.hpp"
#include "db/settings.hpp"

namespace dovex::shell {

namespace {

constexpr std::string_view kMainWindow = "main";

// Pending prompts; none when the database is not there yet or the count fails.
std::int64_t pending_count(app::AppHandle& app) {
  auto db = app.states().find<db::DbState>();
  if (!db) return 0;
  auto count = db::pending_prompt_count(*db);
  return count ? *count : 0;
}

// The interface language; English unless Japanese is chosen (also when the
// database is not there or cannot be read).
std::string interface_language(app::AppHandle& app) {
  auto db = app.states().find<db::DbState>();
  if (!db) return "en";
  auto stored = db::select_setting(*db, "language");
  // The tests run in order: the read succeeded, a value is stored, and it is "ja".
  return stored && *stored && **stored == "ja" ? "ja" : "en";
}

}  // namespace

std::vector<TrayMenuEntry> tray_menu(std::string_view language) {
  const bool japanese = language == "ja";
  // The ids are what on_tray_menu_event compares, so they stay the same in every language; only
  // the texts change.
  return {{std::string(kShowMainItem), japanese ? "Dovex を表示" : "Show Dovex"},
          {std::string(kShowRunnerItem), "Runner"},
          {std::string(kQuitItem), japanese ? "終了" : "Quit"}};
}

std::string tray_tooltip(std::int64_t pending, std::string_view language) {
  if (pending <= 0) return "Dovex";
  if (language == "ja") return fmt::format("Dovex — 未対応 {} 件", pending);
  return fmt::format("Dovex — {} pending", pending);
}

std::string runner_item_text(std::int64_t pending) {
  if (pending <= 0) return "Runner";
  return fmt::format("Runner ({})", pending);
}

// The runner item and the base icon are registered before the build, the TrayIcon only after it
// succeeded. A failed build therefore leaves tray_is_shown answering false. The handlers keep
// references to app and actions, so both must outlive the indicator's use of them.
Status create_tray(app::AppHandle& app, TrayActions& actions,
                   std::shared_ptr<TrayIndicator> indicator, const RgbaImage& default_icon) {
  auto runner_item = std::make_shared<RunnerMenuItem>();
  runner_item->item = RunnerMenuItem::Handle{indicator, std::string(kShowRunnerItem)};
  app.states().manage(runner_item);
  app.states().manage(std::make_shared<TrayBaseIcon>(TrayBaseIcon{default_icon}));

  TrayHandlers handlers{
      .on_menu = [&app, &actions](std::string_view id) { on_tray_menu_event(app, actions, id); },
      .on_icon =
          [&app, &actions](const TrayIconEvent& event) { on_tray_icon_event(app, actions, event); },
      .on_shown = [&actions](bool shown) { actions.tray_shown_changed(shown); }};
  const std::string language = interface_language(app);
  // The icon starts with a count of 0 and no badge; pending prompts appear with the first
  // refresh_tray_badge.
  DOVEX_CHECK(indicator->build(kTrayId, default_icon, tray_tooltip(0, language),
                               tray_menu(language), std::move(handlers)));
  app.states().manage(std::make_shared<TrayIcon>(TrayIcon{indicator}));
  return {};
}

void refresh_tray_badge(app::AppHandle& app) {
  // The database is released before the menu item is locked.
  const std::int64_t pending = pending_count(app);
  const std::string language = interface_language(app);
  // Results of the setters are dropped on purpose, so one failed update does not keep the others
  // from being tried.
  if (auto tray = app.states().find<TrayIcon>(); tray && tray->indicator) {
    for (const TrayMenuEntry& entry : tray_menu(language)) {
      // The runner entry is left out because its plain text would overwrite the count; it is set
      // below, under its own lock.
      if (entry.id != kShowRunnerItem) (void)tray->indicator->set_menu_text(entry.id, entry.text);
    }
    (void)tray->indicator->set_tooltip(tray_tooltip(pending, language));
    if (auto base = app.states().find<TrayBaseIcon>()) {
      (void)tray->indicator->set_icon(draw_tray_badge(base->image, pending));
    }
  }
  if (auto runner_item = app.states().find<RunnerMenuItem>()) {
    // The mutex guards the optional handle, which is tested and used under the same lock.
    std::lock_guard lock(runner_item->mutex);
    if (runner_item->item && runner_item->item->indicator) {
      (void)runner_item->item->indicator->set_menu_text(runner_item->item->id,
                                                        runner_item_text(pending));
    }
  }
}

bool tray_is_shown(app::AppHandle& app) {
  auto tray = app.states().find<TrayIcon>();
  return tray && tray->indicator && tray->indicator->is_shown();
}

// An id that matches no item is ignored.
void on_tray_menu_event(app::AppHandle& app, TrayActions& actions, std::string_view item_id) {
  if (item_id == kQuitItem) {
    actions.quit_asked();
  } else if (item_id == kShowRunnerItem) {
    app.open_runner_window();
  } else if (item_id == kShowMainItem) {
    actions.show_window(kMainWindow);
  }
}

void on_tray_icon_event(app::AppHandle& app, TrayActions& actions, const TrayIconEvent& event) {
  // Acting only on the release gives one action per click, since the press arrives as an event of
  // its own.
  if (event.kind != TrayEventKind::Click || event.button != MouseButton::Left ||
      event.state != ButtonState::Up) {
    return;
  }
  // The count is read at the click, not taken from the badge, which may be older.
  if (pending_count(app) > 0) {
    app.open_runner_window();
    return;
  }
  actions.show_window(kMainWindow);
}

}  // namespace dovex::shell
