/*
 * Keeps a desktop in memory for the host commands to act on. A call on a window is noted in that
 * window's list of operations and applied to plain fields, and the JSON reports read both back.
 * The desktop's one mutex guards the windows' fields as well as its own: public methods take it,
 * while `record`, `focus_locked` and `to_json` expect it held. It is not recursive, so calling a
 * public method under it would deadlock. Callbacks for closing and for file dialogs therefore run
 * with the lock released.
 */
#include "virtual_desktop.hpp"

#include <utility>

#include "commands/host_commands.hpp"
#include "platform/resource_dir.hpp"

namespace dovex::headless {

using nlohmann::ordered_json;

namespace {

// The program the desktop program's restart starts: it execs this path.
ordered_json relaunch_program() {
  // When the path can't be determined the report holds a JSON null, so the key is still there.
  auto program = platform::program_path();
  return program ? ordered_json(program->string()) : ordered_json(nullptr);
}

ordered_json dialog_json(std::string_view parent, const commands::FileDialogRequest& request) {
  // Started as an array so that a request without filters is reported as [] and not as null.
  ordered_json filters = ordered_json::array();
  for (const auto& filter : request.filters) {
    filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  }
  return {{"window", std::string(parent)},    {"save", request.save},
          {"directory", request.directory},   {"multiple", request.multiple},
          {"filters", std::move(filters)},    {"suggested_name", request.suggested_name},
          {"start_path", request.start_path}, {"title", request.title}};
}

}  // namespace

// ---- VirtualWindow ----

void VirtualWindow::record(std::string name, ordered_json args) {
  operations_.push_back({std::move(name), std::move(args)});
}

// Size, position and scale are left out: a size shows up only through a recorded "set_size", and a
// placement not at all.
ordered_json VirtualWindow::to_json() const {
  ordered_json recorded = ordered_json::array();
  for (const auto& operation : operations_) {
    recorded.push_back({{"name", operation.name}, {"args", operation.args}});
  }
  return {{"visible", visible_},
          {"focused", focused_},
          {"minimized", minimized_},
          {"maximized", maximized_},
          {"always_on_top", always_on_top_},
          {"alpha", alpha_},
          {"operations", std::move(recorded)}};
}

// The window stays `visible_` while minimized, and the focus it loses passes to no other window.
void VirtualWindow::minimize() {
  std::lock_guard lock(desktop_.mutex_);
  record("minimize");
  minimized_ = true;
  focused_ = false;
}

void VirtualWindow::toggle_maximize() {
  std::lock_guard lock(desktop_.mutex_);
  record("toggle_maximize");
  // Flips the state, so two calls leave the window as it was but with two recorded operations.
  maximized_ = !maximized_;
}

void VirtualWindow::close() {
  // This window may be gone once the desktop has closed it.
  desktop_.close_window(label_);
}

void VirtualWindow::show() {
  std::lock_guard lock(desktop_.mutex_);
  record("show");
  visible_ = true;
}

// Showing the window again does not bring the focus back; that takes `focus`.
void VirtualWindow::hide() {
  std::lock_guard lock(desktop_.mutex_);
  record("hide");
  visible_ = false;
  focused_ = false;
}

// As a desktop presents a window: shown, no longer minimised, and the one
// window with the focus.
void VirtualWindow::focus() {
  std::lock_guard lock(desktop_.mutex_);
  focus_locked();
}

void VirtualWindow::focus_locked() {
  record("set_focus");
  // Clears this window's flag too, so its own focus has to be set after the loop. That order keeps
  // at most one window focused.
  for (auto& [label, window] : desktop_.windows_) window->focused_ = false;
  visible_ = true;
  minimized_ = false;
  focused_ = true;
}

void VirtualWindow::set_always_on_top(bool on_top) {
  std::lock_guard lock(desktop_.mutex_);
  record("set_always_on_top", {{"value", on_top}});
  always_on_top_ = on_top;
}

void VirtualWindow::set_size(commands::WindowSize size) {
  std::lock_guard lock(desktop_.mutex_);
  record("set_size", {{"width", size.width}, {"height", size.height}});
  size_ = size;
}

void VirtualWindow::start_dragging() {
  std::lock_guard lock(desktop_.mutex_);
  record("start_dragging");
}

bool VirtualWindow::is_focused() const {
  std::lock_guard lock(desktop_.mutex_);
  return focused_;
}

bool VirtualWindow::is_visible() const {
  std::lock_guard lock(desktop_.mutex_);
  return visible_;
}

bool VirtualWindow::is_maximized() const {
  std::lock_guard lock(desktop_.mutex_);
  return maximized_;
}

bool VirtualWindow::is_minimized() const {
  std::lock_guard lock(desktop_.mutex_);
  return minimized_;
}

commands::WindowSize VirtualWindow::size() const {
  std::lock_guard lock(desktop_.mutex_);
  return size_;
}

commands::WindowPosition VirtualWindow::position() const {
  std::lock_guard lock(desktop_.mutex_);
  return position_;
}

double VirtualWindow::scale_factor() const {
  std::lock_guard lock(desktop_.mutex_);
  return scale_;
}

// ---- VirtualDesktop ----

VirtualDesktop::VirtualDesktop(std::string product_name, std::string version,
                               std::function<commands::CloseOutcome(const std::string&)> on_close,
                               std::function<void(const std::string&)> on_closed)
    : product_name_(std::move(product_name)),
      version_(std::move(version)),
      on_close_(std::move(on_close)),
      on_closed_(std::move(on_closed)) {}

// Hands the general constructor a rule for closing that never answers Keep: `close_hides` is asked
// as if the tray icon were shown, and the window is either hidden or closed.
VirtualDesktop::VirtualDesktop(std::string product_name, std::string version,
                               std::function<void(const std::string&)> on_closed)
    : VirtualDesktop(
          std::move(product_name), std::move(version),
          [](const std::string& label) {
            return commands::close_hides(label, /*tray_shown=*/true)
                       ? commands::CloseOutcome::Hide
                       : commands::CloseOutcome::Close;
          },
          std::move(on_closed)) {}

void VirtualDesktop::open_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  // A new window starts visible but without the focus, and nothing is recorded for its opening.
  if (!windows_.contains(label)) {
    windows_.emplace(label, std::make_unique<VirtualWindow>(*this, label));
  }
}

void VirtualDesktop::open_or_focus_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  // For a missing label this inserts a null pointer, which must be filled before `focus_locked`
  // runs, since that goes through every window in the map and dereferences it.
  auto& window = windows_[label];
  if (!window) window = std::make_unique<VirtualWindow>(*this, label);
  window->focus_locked();
}

// The label is taken by value because `VirtualWindow::close` passes its own `label_`, which must
// not be relied on once the window is erased. The close is recorded whatever the outcome, even
// Keep.
void VirtualDesktop::close_window(std::string label) {
  {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    found->second->record("close");
  }
  // Windows close only on this thread, so the window is still there after.
  const commands::CloseOutcome outcome = on_close_(label);
  if (outcome == commands::CloseOutcome::Keep) return;
  // Declared outside the locked block, so the window is destroyed only when the function returns,
  // after the lock is released and `on_closed_` has run.
  std::unique_ptr<VirtualWindow> gone;
  {
    std::lock_guard lock(mutex_);
    // Looked up again because `on_close_` ran without the lock and may have closed the window
    // itself; then `on_closed_` is not called a second time from here.
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    // Hiding keeps the window in the map with its recorded operations, and `on_closed_` is not
    // told.
    if (outcome == commands::CloseOutcome::Hide) {
      found->second->visible_ = false;
      found->second->focused_ = false;
      return;
    }
    gone = std::move(found->second);
    windows_.erase(found);
  }
  on_closed_(label);
}

// Changes the field without recording an operation, so the value appears only as "alpha" in the
// report.
Status VirtualDesktop::set_alpha(std::string_view label, std::uint8_t alpha) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return fail("Window not found");
  found->second->alpha_ = alpha;
  return {};
}

Status VirtualDesktop::place(std::string_view label, commands::WindowPosition position,
                             double scale) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return fail("Window not found");
  found->second->position_ = position;
  found->second->scale_ = scale;
  return {};
}

// The pointer outlives the lock. Opening other windows does not move the object, as the map holds
// it by unique_ptr, but closing this one leaves the pointer dangling.
commands::HostWindow* VirtualDesktop::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

void VirtualDesktop::queue_dialog_answer(commands::ChosenPaths paths) {
  std::lock_guard lock(mutex_);
  dialog_answers_.push_back(std::move(paths));
}

void VirtualDesktop::record_notification(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  notifications_.push_back({{"title", title}, {"body", body}});
}

void VirtualDesktop::record_badge_refresh() {
  std::lock_guard lock(mutex_);
  ++badge_refreshes_;
}

void VirtualDesktop::restart() {
  std::lock_guard lock(mutex_);
  ++restarts_;
}

// Only notes the code: the process runs on, and repeated calls are listed in order.
void VirtualDesktop::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_codes_.push_back(code);
}

// Answers before returning, on the caller's thread. Queued answers are used oldest first: with A
// and B queued, three dialogs get A, B and then an empty `ChosenPaths`.
void VirtualDesktop::choose(std::string_view parent, const commands::FileDialogRequest& request,
                            std::function<void(commands::ChosenPaths)> chosen) {
  commands::ChosenPaths answer;
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(dialog_json(parent, request));
    if (!dialog_answers_.empty()) {
      answer = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
    }
  }
  // Called after the lock is released, so the callback may use the desktop again.
  chosen(std::move(answer));
}

void VirtualDesktop::set_clipboard_text(std::string text) {
  std::lock_guard lock(mutex_);
  clipboard_text_ = std::move(text);
}

std::string VirtualDesktop::clipboard_text() const {
  std::lock_guard lock(mutex_);
  return clipboard_text_;
}

Status VirtualDesktop::open(const std::string& address) {
  std::lock_guard lock(mutex_);
  opened_.push_back(address);
  return {};
}

ordered_json VirtualDesktop::windows_json() const {
  std::lock_guard lock(mutex_);
  ordered_json windows = ordered_json::object();
  // The map is sorted by label and ordered_json keeps insertion order, so the windows are listed
  // by label whatever order they were opened in.
  for (const auto& [label, window] : windows_) windows[label] = window->to_json();
  return windows;
}

ordered_json VirtualDesktop::desktop_json() const {
  std::lock_guard lock(mutex_);
  return {{"notifications", notifications_},
          {"badge_refreshes", badge_refreshes_},
          {"dialogs", dialogs_},
          {"opened", opened_},
          {"restarts", restarts_},
          {"relaunch_program", relaunch_program()},
          {"exit_codes", exit_codes_}};
}

}  // namespace dovex::headless
