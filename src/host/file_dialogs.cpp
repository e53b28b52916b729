#include "host/file_dialogs.hpp"

#include <memory>
#include <string>
#include <utility>

#include "host/glib_handles.hpp"

namespace dovex::host {

namespace {

void add_filters(GtkFileChooser* chooser, const std::vector<commands::FileFilter>& filters) {
  for (const auto& entry : filters) {
    // Floating: the chooser takes it.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry.name.c_str());
    for (const auto& extension : entry.extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

GtkFileChooserAction action_of(const commands::FileDialogRequest& request) {
  if (request.save) return GTK_FILE_CHOOSER_ACTION_SAVE;
  return request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
}

// What an open dialog waits with until the user answers; the dialog is held
// here, so it lives exactly as long as the wait.
struct PendingChoice {
  GObjectRef<GtkFileChooserNative> dialog;
  std::function<void(commands::ChosenPaths)> chosen;
};

void on_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
  commands::ChosenPaths paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    GFileNames names(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(pending->dialog.get())));
    for (GSList* name = names.get(); name; name = name->next) {
      paths->push_back(static_cast<const char*>(name->data));
    }
  }
  pending->chosen(std::move(paths));
}

}  // namespace

void GtkFileDialogs::choose(std::string_view parent, const commands::FileDialogRequest& request,
                            std::function<void(commands::ChosenPaths)> chosen) {
  GObjectRef<GtkFileChooserNative> dialog(
      gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                  window_of_(parent), action_of(request), nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_select_multiple(chooser, request.multiple && !request.save);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, request.filters);
  if (request.save && !request.suggested_name.empty()) {
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  }
  auto* pending = new PendingChoice{std::move(dialog), std::move(chosen)};
  g_signal_connect(pending->dialog.get(), "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog.get()));
}

}  // namespace dovex::host
