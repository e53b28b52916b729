#pragma once

// What the pages' host commands act on, as each host provides it: the desktop
// program with GTK windows and the desktop's own dialogs, dovex-headless with
// virtual windows that record what was asked of them. Every call comes on the
// thread that serves the pages' calls (the desktop's main thread).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace dovex::commands {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kRunnerWindowLabel = "runner";

struct WindowSize {
  int width = 0;
  int height = 0;

  bool operator==(const WindowSize&) const = default;
};

struct WindowPosition {
  int x = 0;
  int y = 0;

  bool operator==(const WindowPosition&) const = default;
};

// One top-level window, as its page's window operations reach it.
class HostWindow {
 public:
  virtual ~HostWindow() = default;

  virtual const std::string& label() const = 0;

  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  // As the window's own close button: the host decides whether the window
  // goes or only hides. The window may be gone when this returns.
  virtual void close() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  // Shows the window, raises it and gives it the focus.
  virtual void focus() = 0;
  virtual void set_always_on_top(bool on_top) = 0;
  virtual void set_size(WindowSize size) = 0;
  // Moves the window with the pointer; asked while the pointer's button is
  // held down on the page's drag region.
  virtual void start_dragging() = 0;

  virtual bool is_focused() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual double scale_factor() const = 0;
  // In logical pixels; the window events the hosts send carry physical ones.
  virtual WindowSize size() const = 0;
  virtual WindowPosition position() const = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, e.g. "py"

  bool operator==(const FileFilter&) const = default;
};

struct FileDialogRequest {
  bool save = false;
  bool directory = false;  // opening: one folder instead of files
  bool multiple = false;   // opening: several files
  std::vector<FileFilter> filters;
  std::string suggested_name;  // saving: the name the dialog starts with
  // Opening: where the dialog starts, the page's path (a folder, or a path in
  // one); empty for the dialog's own choice, the home folder for a folder.
  std::string start_path;
  // What the dialog is for, in the interface language ("Export", ...); the
  // desktop's own title when empty.
  std::string title;

  bool operator==(const FileDialogRequest&) const = default;
};

// The paths the user chose; none when the dialog was cancelled.
using ChosenPaths = std::optional<std::vector<std::string>>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // Shows the dialog over the window with that label (or on its own when
  // there is none) and calls `chosen` exactly once, on the same thread, when
  // the user has chosen: perhaps before this returns, perhaps much later.
  virtual void choose(std::string_view parent, const FileDialogRequest& request,
                      std::function<void(ChosenPaths)> chosen) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;

  // Hands the address to the desktop's program for it; the failure text says why not.
  virtual Status open(const std::string& address) = 0;
};

// The program as its host commands need it.
class HostSurface {
 public:
  virtual ~HostSurface() = default;

  // The open window with that label; none when there is none.
  virtual HostWindow* window(std::string_view label) = 0;
  virtual FileDialogs& file_dialogs() = 0;
  virtual Opener& opener() = 0;

  virtual const std::string& product_name() const = 0;
  virtual const std::string& version() const = 0;

  // Both end the program's loop once the current call is answered.
  virtual void restart() = 0;
  virtual void exit(int code) = 0;
};

}  // namespace dovex::commands
