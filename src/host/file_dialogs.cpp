#include "host/file_dialogs.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "host/glib_handles.hpp"

namespace dovex::host {

namespace {

namespace fs = std::filesystem;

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

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Where an open dialog starts: the page's path when it is a folder, else the
// nearest folder above it that exists. A folder chooser without one starts in
// the home folder: GTK's own start, its recent files, holds no folder to
// choose.
std::optional<fs::path> start_folder(const commands::FileDialogRequest& request) {
  if (request.save) return std::nullopt;
  fs::path path = fs::path(request.start_path).lexically_normal();
  if (path.is_absolute()) {
    for (;; path = path.parent_path()) {
      if (is_folder(path)) return path;
      if (path == path.parent_path()) break;
    }
  }
  if (request.directory) return fs::path(g_get_home_dir());
  return std::nullopt;
}

// The folder a path typed into the chooser names, when one exists there: from
// the root, from the home folder ("~"), or from the folder shown.
std::optional<std::string> typed_folder(std::string_view typed, GtkFileChooser* chooser) {
  if (typed.empty()) return std::nullopt;
  fs::path path;
  if (typed == "~" || typed.starts_with("~/")) {
    path = fs::path(g_get_home_dir()) / fs::path(typed.substr(typed.size() > 1 ? 2 : 1));
  } else if (typed.front() == '/') {
    path = fs::path(typed);
  } else {
    GText shown(gtk_file_chooser_get_current_folder(chooser));
    if (!shown) return std::nullopt;
    path = fs::path(shown.get()) / fs::path(typed);
  }
  path = path.lexically_normal();
  // "/a/b/" names the folder "/a/b".
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
    path = path.parent_path();
  }
  if (!is_folder(path)) return std::nullopt;
  return path.string();
}

// What an open dialog waits with until the user answers; the dialog is held
// here, so it lives exactly as long as the wait.
struct PendingChoice {
  GObjectRef<GtkFileChooserNative> dialog;
  std::function<void(commands::ChosenPaths)> chosen;
  // The chooser GTK draws for the native dialog (where no portal draws one);
  // it names its wait under kPendingKey until the answer is given.
  GtkWidget* drawn = nullptr;
};

constexpr const char* kPendingKey = "dovex-pending-choice";

void finish(PendingChoice* pending, commands::ChosenPaths paths) {
  std::unique_ptr<PendingChoice> owned(pending);
  g_signal_handlers_disconnect_by_data(owned->dialog.get(), owned.get());
  if (owned->drawn) g_object_set_data(G_OBJECT(owned->drawn), kPendingKey, nullptr);
  owned->chosen(std::move(paths));
}

void on_response(GtkNativeDialog*, gint response, gpointer data) {
  auto* pending = static_cast<PendingChoice*>(data);
  commands::ChosenPaths paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    GFileNames names(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(pending->dialog.get())));
    for (GSList* name = names.get(); name; name = name->next) {
      paths->push_back(static_cast<const char*>(name->data));
    }
  }
  finish(pending, std::move(paths));
}

// What a folder typed into the location entry chooses, answered once the
// entry's own handling of the key has ended.
struct TypedChoice {
  PendingChoice* pending;
  std::string folder;
};

gboolean answer_typed(gpointer data) {
  std::unique_ptr<TypedChoice> typed(static_cast<TypedChoice*>(data));
  finish(typed->pending, std::vector<std::string>{typed->folder});
  return G_SOURCE_REMOVE;
}

// Enter in the folder chooser's location entry, where a typed path goes.
// GTK leaves "Open" greyed for a typed folder while it shows its recent files
// (which never hold a folder to choose), so a typed path that names a folder
// is the choice, whatever the chooser shows. Anything else stays GTK's: a
// path to complete, or one that does not exist. The key reaches the entry
// only once an input method has had it, so an Enter that ends a conversion
// never chooses.
void on_location_activate(GtkEntry* entry, gpointer drawn) {
  auto* pending = static_cast<PendingChoice*>(g_object_get_data(G_OBJECT(drawn), kPendingKey));
  if (!pending) return;
  auto folder = typed_folder(gtk_entry_get_text(entry), GTK_FILE_CHOOSER(drawn));
  if (!folder) return;
  g_signal_stop_emission_by_name(entry, "activate");
  g_object_set_data(G_OBJECT(drawn), kPendingKey, nullptr);
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(pending->dialog.get()));
  g_idle_add(answer_typed, new TypedChoice{pending, std::move(*folder)});
}

// The location entry is made when it is first shown; it is known by its type.
void on_focus(GtkWindow* drawn, GtkWidget* focus, gpointer) {
  if (!focus || !GTK_IS_ENTRY(focus)) return;
  if (std::string_view(G_OBJECT_TYPE_NAME(focus)) != "GtkFileChooserEntry") return;
  if (g_signal_handler_find(focus, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                            reinterpret_cast<gpointer>(on_location_activate), nullptr) != 0) {
    return;
  }
  g_signal_connect_object(focus, "activate", G_CALLBACK(on_location_activate), drawn,
                          GConnectFlags(0));
}

// The chooser dialog GTK made for a native dialog just made: the one toplevel
// file chooser that was not there before. None when the dialog has none.
GtkWidget* drawn_chooser(GList* before) {
  GListOwned after(gtk_window_list_toplevels());
  for (GList* window = after.get(); window; window = window->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(window->data) && !g_list_find(before, window->data)) {
      return GTK_WIDGET(window->data);
    }
  }
  return nullptr;
}

}  // namespace

void GtkFileDialogs::choose(std::string_view parent, const commands::FileDialogRequest& request,
                            std::function<void(commands::ChosenPaths)> chosen) {
  GListOwned before(gtk_window_list_toplevels());
  GObjectRef<GtkFileChooserNative> dialog(
      gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                  window_of_(parent), action_of(request), nullptr, nullptr));
  GtkWidget* drawn = drawn_chooser(before.get());
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_select_multiple(chooser, request.multiple && !request.save);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, request.filters);
  if (request.save && !request.suggested_name.empty()) {
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  }
  if (auto folder = start_folder(request)) {
    gtk_file_chooser_set_current_folder(chooser, folder->c_str());
  }
  auto* pending = new PendingChoice{std::move(dialog), std::move(chosen), drawn};
  g_signal_connect(pending->dialog.get(), "response", G_CALLBACK(on_response), pending);
  if (drawn && request.directory && !request.save) {
    g_object_set_data(G_OBJECT(drawn), kPendingKey, pending);
    g_signal_connect(drawn, "set-focus", G_CALLBACK(on_focus), nullptr);
  }
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog.get()));
}

}  // namespace dovex::host
