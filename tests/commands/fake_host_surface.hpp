/*
 * Stands in for the desktop in command tests: one object plays the host surface, its file dialogs
 * and its opener, and owns the windows it hands out. Window operations go back through the host
 * into its log, while questions such as size or focus are answered from public fields and leave no
 * log line. A test opens its windows first, since looking up an unopened label gives null.
 * Operations change no field, so a window still reports itself visible after hide() until the test
 * sets the field.
 */
#pragma once

// A host surface whose windows, dialogs and opener write what was asked of
// them into one log, in order, so a test sees exactly what a command did.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/host_surface.hpp"

namespace dovex::testing {

class FakeHostSurface;

class FakeWindow : public commands::HostWindow {
 public:
  FakeWindow(FakeHostSurface& host, std::string label) : host_(host), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  void minimize() override { log("minimize"); }
  void toggle_maximize() override { log("toggle_maximize"); }
  // Only logged: the window stays in the host's map, so its label can still be looked up
  // afterwards.
  void close() override { log("close"); }
  void show() override { log("show"); }
  void hide() override { log("hide"); }
  void focus() override { log("focus"); }
  void set_always_on_top(bool on_top) override {
    log(std::string("set_always_on_top ") + (on_top ? "true" : "false"));
  }
  void set_size(commands::WindowSize size) override {
    log("set_size " + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  void start_dragging() override { log("start_dragging"); }
  bool is_focused() const override { return focused; }
  bool is_visible() const override { return visible; }
  bool is_maximized() const override { return maximized; }
  bool is_minimized() const override { return minimized; }
  double scale_factor() const override { return scale; }
  commands::WindowSize size() const override { return window_size; }
  commands::WindowPosition position() const override { return window_position; }

  // What the questions answer.
  bool focused = true;
  bool visible = true;
  bool maximized = false;
  bool minimized = true;  // unlike maximized, so the two answers cannot be swapped
  double scale = 2.0;
  commands::WindowSize window_size{1024, 768};
  commands::WindowPosition window_position{-20, 40};

 private:
  // Defined after FakeHostSurface, as its body needs the complete class.
  void log(const std::string& what);

  // The host owns this window and must stay at one address while it lives.
  FakeHostSurface& host_;
  std::string label_;
};

class FakeHostSurface : public commands::HostSurface,
                        public commands::FileDialogs,
                        public commands::Opener {
 public:
  // Log lines are "<label>: <operation>" for windows and "<what>" otherwise.
  std::vector<std::string> log;

  FakeWindow& open_window(const std::string& label) {
    // A repeated label keeps the first window, fields as the test left them, and returns it again.
    // Each window has its own allocation, so earlier references survive later openings.
    return *windows_.emplace(label, std::make_unique<FakeWindow>(*this, label)).first->second;
  }

  commands::HostWindow* window(std::string_view label) override {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
  }
  commands::FileDialogs& file_dialogs() override { return *this; }
  commands::Opener& opener() override { return *this; }
  const std::string& product_name() const override { return product_name_; }
  const std::string& version() const override { return version_; }
  void restart() override { log.push_back("restart"); }
  void exit(int code) override { log.push_back("exit " + std::to_string(code)); }

  // Dialogs are held open until the test answers them, as a user would.
  void choose(std::string_view parent, const commands::FileDialogRequest& request,
              std::function<void(commands::ChosenPaths)> chosen) override {
    log.push_back("dialog over " + std::string(parent));
    dialog_requests.push_back(request);
    // Kept, not called, so the command sees no choice until the test invokes it. Entry i belongs
    // to dialog_requests[i], as both grow together.
    open_dialogs.push_back(std::move(chosen));
  }
  std::vector<commands::FileDialogRequest> dialog_requests;
  std::vector<std::function<void(commands::ChosenPaths)>> open_dialogs;

  Status open(const std::string& address) override {
    // Logged before the failure is looked at, so a refused opening shows up too.
    log.push_back("open " + address);
    if (opener_failure) return fail(*opener_failure);
    return {};
  }
  // While set, each open() fails with this text; empty optional means success.
  std::optional<std::string> opener_failure;

 private:
  // The transparent std::less<> lets window() search by string_view without building a string.
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
  std::string product_name_ = "Dovex";
  std::string version_ = "9.8.7";
};

inline void FakeWindow::log(const std::string& what) {
  // Minimizing the window "main" gives "main: minimize".
  host_.log.push_back(label_ + ": " + what);
}

}  // namespace dovex::testing
