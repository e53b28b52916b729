#pragma once

// A desktop nobody sees: windows that only record what was asked of them,
// file dialogs that answer from a queue the tests fill, an opener that notes
// the addresses, and a record of the notifications, badge refreshes, restarts
// and exits a desktop would have shown or done. The host commands act on it
// exactly as they act on the desktop program's windows.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands/host_commands.hpp"
#include "commands/host_surface.hpp"

namespace dovex::headless {

class VirtualDesktop;

struct RecordedOperation {
  std::string name;  // as the page named it, e.g. "set_always_on_top"
  nlohmann::ordered_json args;
};

// What a desktop window would show, and every change asked of it (the
// questions about it change nothing and are not recorded).
class VirtualWindow : public commands::HostWindow {
 public:
  VirtualWindow(VirtualDesktop& desktop, std::string label)
      : desktop_(desktop), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  void minimize() override;
  void toggle_maximize() override;
  void close() override;
  void show() override;
  void hide() override;
  void focus() override;
  void set_always_on_top(bool on_top) override;
  void set_size(commands::WindowSize size) override;
  void start_dragging() override;
  bool is_focused() const override;
  bool is_visible() const override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  double scale_factor() const override;
  commands::WindowSize size() const override;
  commands::WindowPosition position() const override;

 private:
  friend class VirtualDesktop;
  // The desktop's lock is held for these.
  void focus_locked();
  void record(std::string name, nlohmann::ordered_json args = nlohmann::ordered_json::object());
  nlohmann::ordered_json to_json() const;

  VirtualDesktop& desktop_;
  const std::string label_;
  bool visible_ = true;
  bool focused_ = false;
  bool minimized_ = false;
  bool maximized_ = false;
  bool always_on_top_ = false;
  int alpha_ = 255;  // 255 is opaque
  commands::WindowSize size_{800, 600};
  commands::WindowPosition position_{};
  double scale_ = 1.0;
  std::vector<RecordedOperation> operations_;
};

// Windows open from any thread (the core opens the runner window from its
// own); they close, and are asked things, only on the thread that serves the
// pages' calls, so a window found there stays until that thread closes it.
class VirtualDesktop : public commands::HostSurface,
                       public commands::FileDialogs,
                       public commands::Opener {
 public:
  // `on_close` decides what closing a window does (outside the desktop's
  // lock: it may act on the windows); `on_closed` hears of every window that
  // goes, after it has gone.
  VirtualDesktop(std::string product_name, std::string version,
                 std::function<commands::CloseOutcome(const std::string& label)> on_close,
                 std::function<void(const std::string& label)> on_closed);
  // A desktop whose panel shows the icon: closing the main window hides it,
  // any other goes.
  VirtualDesktop(std::string product_name, std::string version,
                 std::function<void(const std::string& label)> on_closed);
  VirtualDesktop(const VirtualDesktop&) = delete;
  VirtualDesktop& operator=(const VirtualDesktop&) = delete;

  // Opens the window when it is not open yet; an open one is left as it is.
  void open_window(const std::string& label);
  // As the core opens the runner window: made when missing, then shown and
  // given the focus.
  void open_or_focus_window(const std::string& label);
  // As the window's close button or the window manager's close: what
  // `on_close` decides.
  void close_window(std::string label);
  Status set_alpha(std::string_view label, std::uint8_t alpha);
  // Where a window manager put the window and the scale of its screen;
  // dovex-headless leaves every window at the origin on a scale of 1.
  Status place(std::string_view label, commands::WindowPosition position, double scale);

  // The answer of the next file dialog; without one a dialog is cancelled.
  void queue_dialog_answer(commands::ChosenPaths paths);
  void record_notification(const std::string& title, const std::string& body);
  // The desktop's clipboard: the text another program put there.
  void set_clipboard_text(std::string text);
  std::string clipboard_text() const;
  void record_badge_refresh();

  // Every open window's state, keyed by label.
  nlohmann::ordered_json windows_json() const;
  // What the desktop would have shown or done besides the windows, with the
  // program a restart would start.
  nlohmann::ordered_json desktop_json() const;

  // ---- HostSurface ----
  commands::HostWindow* window(std::string_view label) override;
  commands::FileDialogs& file_dialogs() override { return *this; }
  commands::Opener& opener() override { return *this; }
  const std::string& product_name() const override { return product_name_; }
  const std::string& version() const override { return version_; }
  void restart() override;
  void exit(int code) override;

  // ---- FileDialogs, Opener ----
  void choose(std::string_view parent, const commands::FileDialogRequest& request,
              std::function<void(commands::ChosenPaths)> chosen) override;
  Status open(const std::string& address) override;

 private:
  friend class VirtualWindow;

  const std::string product_name_;
  const std::string version_;
  const std::function<commands::CloseOutcome(const std::string&)> on_close_;
  const std::function<void(const std::string&)> on_closed_;

  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<VirtualWindow>, std::less<>> windows_;
  std::deque<commands::ChosenPaths> dialog_answers_;
  nlohmann::ordered_json dialogs_ = nlohmann::ordered_json::array();
  nlohmann::ordered_json notifications_ = nlohmann::ordered_json::array();
  std::size_t badge_refreshes_ = 0;
  std::vector<std::string> opened_;
  std::string clipboard_text_;
  std::size_t restarts_ = 0;
  std::vector<int> exit_codes_;
};

}  // namespace dovex::headless
