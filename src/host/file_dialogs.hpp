#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "commands/host_surface.hpp"

namespace dovex::host {

// The desktop's own open and save dialogs (a portal's where the desktop has
// one), shown over the calling window without blocking the main loop.
class GtkFileDialogs : public commands::FileDialogs {
 public:
  // `window_of` finds the GTK window of a label, or none.
  explicit GtkFileDialogs(std::function<GtkWindow*(std::string_view)> window_of)
      : window_of_(std::move(window_of)) {}

  void choose(std::string_view parent, const commands::FileDialogRequest& request,
              std::function<void(commands::ChosenPaths)> chosen) override;

 private:
  std::function<GtkWindow*(std::string_view)> window_of_;
};

}  // namespace dovex::host
