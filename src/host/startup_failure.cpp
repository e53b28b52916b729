#include "host/startup_failure.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "host/glib_handles.hpp"

namespace dovex::host {

namespace {

constexpr std::string_view kReadOnlyFolder = "read-only folder";
constexpr std::string_view kDiskFull = "disk full";

// The words the user needs for what the system answered about a folder.
std::optional<std::string_view> storage_reason(int error) {
  switch (error) {
    case EROFS:
    case EACCES:
      return kReadOnlyFolder;
    case ENOSPC:
      return kDiskFull;
    default:
      return std::nullopt;
  }
}

// The database reports a full disk in its own words; a folder that refuses
// writing only shows when it is asked.
std::optional<std::string_view> database_storage_reason(const std::filesystem::path& folder,
                                                        const std::string& error) {
  if (error.find(sqlite3_errstr(SQLITE_FULL)) != std::string::npos) return kDiskFull;
  if (::access(folder.c_str(), W_OK) != 0) return storage_reason(errno);
  return std::nullopt;
}

std::string sentence(std::string_view subject, std::optional<std::string_view> reason) {
  return reason ? fmt::format("{}: {}.", subject, *reason) : fmt::format("{}.", subject);
}

void hide_every_window() {
  GListOwned windows(gtk_window_list_toplevels());
  for (GList* each = windows.get(); each; each = each->next)
    gtk_widget_hide(GTK_WIDGET(each->data));
}

}  // namespace

StartupFailure data_folder_failure(const std::filesystem::path& folder,
                                   const std::error_code& error) {
  return {fmt::format("Failed to create app data dir: {}", error.message()),
          sentence(fmt::format("The data folder {} cannot be created", folder.string()),
                   storage_reason(error.value()))};
}

StartupFailure database_failure(const std::filesystem::path& file, const std::string& error) {
  return {fmt::format("Failed to initialize database: {}", error),
          sentence(fmt::format("The database {} cannot be used", file.string()),
                   database_storage_reason(file.parent_path(), error))};
}

StartupFailure setup_failure(const std::string& message, const std::string& detail) {
  return {detail.empty() ? message : fmt::format("{}: {}", message, detail), ""};
}

void stop_at_startup(const StartupFailure& failure) {
  fmt::print(stderr, "{}\n", failure.line);
  std::fflush(stderr);
  // The windows made before the set-up cannot work without it.
  hide_every_window();
  const std::string body = failure.explanation.empty()
                               ? failure.line
                               : fmt::format("{}\n\n{}", failure.explanation, failure.line);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "Dovex could not start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Dovex could not start");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  std::exit(101);
}

}  // namespace dovex::host
