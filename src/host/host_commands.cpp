/*
 * Answers the commands by which a page drives its host: window control, file dialogs, opening
 * addresses, and application and process requests. A command name is split into module and
 * operation, its payload is reduced to a JSON object, and one chain of comparisons picks the
 * branch. Most branches answer before the call returns; a file dialog keeps the reply and answers
 * from its response signal, so the main loop is not held up. Window operations act on the calling
 * window unless the arguments carry another window's label.
 */
#include "host/host_commands.hpp"

#include <fmt/format.h>

#include "host/desktop_app.hpp"

namespace dovex::host {

namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Success without a value: the page receives JSON null, which differs from a failure.
commands::Reply nothing() { return Ordered(nullptr); }

// Needs the seven characters of "plugin:" in front. In "plugin:window|close" the bar is at 13, so
// 13 - 7 = 6 characters from position 7 give "window". Without a bar the length is 0 and the
// module is empty, which matches no branch in handle.
std::string module_of(std::string_view command) {
  auto bar = command.find('|');
  return std::string(command.substr(7, bar == std::string_view::npos ? 0 : bar - 7));
}

std::string name_of(std::string_view command) {
  auto bar = command.find('|');
  return bar == std::string_view::npos ? std::string() : std::string(command.substr(bar + 1));
}

// The result refers either into the payload or to one shared empty object, so it must not outlive
// the payload. Callers can look up keys without checking the type first, because a payload that is
// not a JSON object reads as one with no keys.
const json& args_of(const commands::Payload& payload) {
  static const json empty = json::object();
  const json* args = std::get_if<json>(&payload);
  return args && args->is_object() ? *args : empty;
}

void add_filters(GtkFileChooser* chooser, const json& filters) {
  if (!filters.is_array()) return;
  for (const auto& entry : filters) {
    if (!entry.is_object()) continue;
    // The new filter's reference is floating and the chooser takes it over below, so it is not
    // released here.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry.value("name", std::string()).c_str());
    for (const auto& extension : entry.value("extensions", json::array())) {
      if (!extension.is_string()) continue;
      // An extension comes without its dot: "png" becomes the pattern "*.png".
      std::string pattern = "*." + extension.get<std::string>();
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

}  // namespace

void HostCommands::handle(HostWindow& caller, const std::string& command,
                          const commands::Payload& payload, const PageReplyPtr& reply) {
  const std::string module = module_of(command);
  const std::string name = name_of(command);
  const json& args = args_of(payload);
  if (module == "window") {
    reply->send(window_operation(caller, name, args));
  } else if (module == "dialog" && (name == "open" || name == "save")) {
    // The one branch that hands the reply on instead of sending it: the answer exists only once
    // the user has closed the dialog.
    file_dialog(caller, name == "save", args, reply);
  } else if (module == "shell" && name == "open") {
    reply->send(open_external_address(args.value("path", std::string())));
  } else if (module == "app" && name == "version") {
    reply->send(Ordered(app_.context().config.version));
  } else if (module == "app" && name == "name") {
    reply->send(Ordered(app_.context().config.product_name));
  } else if (module == "process" && name == "restart") {
    app_.restart();
    reply->send(nothing());
  } else if (module == "process" && name == "exit") {
    // The exit code is 0 when the page gives none.
    app_.quit(args.value("code", 0));
    reply->send(nothing());
  } else if (module == "notification" && name == "is_permission_granted") {
    reply->send(Ordered(true));
  } else if (module == "notification" && name == "request_permission") {
    reply->send(Ordered("granted"));
  } else if (module == "event" && (name == "listen" || name == "unlisten")) {
    // Pages keep their listeners themselves; every event reaches every page.
    reply->send(nothing());
  } else {
    reply->send(fail(fmt::format("Command {} not found", command)));
  }
}

commands::Reply HostCommands::window_operation(HostWindow& caller, const std::string& operation,
                                               const json& args) {
  HostWindow* target = &caller;
  if (auto label = args.find("label"); label != args.end() && label->is_string()) {
    // A label that names no window is an error; it never falls back to the caller, which would
    // then be changed in its place. A label that is not a string is ignored.
    target = app_.window(label->get<std::string>());
    if (!target) return fail("Window not found");
  }
  GtkWindow* window = target->gtk_window();
  GtkWidget* widget = GTK_WIDGET(window);
  if (operation == "minimize") {
    gtk_window_iconify(window);
  } else if (operation == "toggle_maximize" || operation == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  } else if (operation == "close") {
    // A true result from on_close_request keeps the window. Otherwise it is destroyed here, so
    // nothing after this line may use the target or its widget.
    if (!app_.on_close_request(*target)) gtk_widget_destroy(widget);
  } else if (operation == "show") {
    gtk_widget_show(widget);
  } else if (operation == "hide") {
    gtk_widget_hide(widget);
  } else if (operation == "set_focus") {
    gtk_window_present(window);
  } else if (operation == "is_focused") {
    // GTK's gboolean is an int; without the cast the page would get 1 or 0 instead of true or
    // false.
    return Ordered(static_cast<bool>(gtk_window_is_active(window)));
  } else if (operation == "is_visible") {
    return Ordered(static_cast<bool>(gtk_widget_is_visible(widget)));
  } else if (operation == "is_maximized") {
    return Ordered(static_cast<bool>(gtk_window_is_maximized(window)));
  } else if (operation == "set_always_on_top") {
    auto value = args.find("value");
    if (value == args.end() || !value->is_boolean()) return fail("set_always_on_top needs a boolean \"value\"");
    gtk_window_set_keep_above(window, value->get<bool>());
  } else if (operation == "scale_factor") {
    return Ordered(static_cast<double>(gtk_widget_get_scale_factor(widget)));
  } else if (operation == "set_size") {
    // A missing measure takes its default, not the window's present one: only a width of 1000
    // gives 1000 by 600.
    gtk_window_resize(window, args.value("width", 800), args.value("height", 600));
  } else if (operation == "start_dragging") {
    // The page asks while the pointer button is held down on its drag region.
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    int x = 0, y = 0;
    // The drag must start from the pointer's place on the screen, not in the window, and this call
    // gives just that.
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  } else if (operation == "inner_size" || operation == "outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return Ordered{{"width", width}, {"height", height}};
  } else if (operation == "outer_position" || operation == "inner_position") {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    return Ordered{{"x", x}, {"y", y}};
  } else {
    return fail(fmt::format("Command plugin:window|{} not found", operation));
  }
  // Reached by the operations that change something; those that ask for a state have returned
  // their value above.
  return nothing();
}

void HostCommands::file_dialog(HostWindow& caller, bool save, const json& args,
                               const PageReplyPtr& reply) {
  const bool directory = args.value("directory", false);
  const bool multiple = args.value("multiple", false);
  // Saving wins over "directory", and further down it also switches off "multiple".
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, caller.gtk_window(), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args.value("filters", json::array()));
  if (save) {
    std::string suggested = args.value("defaultPath", std::string());
    if (!suggested.empty()) gtk_file_chooser_set_current_name(chooser, suggested.c_str());
  }
  // What the response handler needs after this function has returned; it holds its own copy of the
  // reply pointer.
  struct Pending {
    PageReplyPtr reply;
    bool multiple;
  };
  auto* pending = new Pending{reply, multiple && !save};
  // The plus turns the lambda into a plain function pointer, as a GLib signal needs. It can
  // therefore capture nothing, and its state travels through the data argument.
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     // Takes ownership back, so the state is freed when the handler ends, whatever
                     // the user chose.
                     std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                     GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
                     // Stays null when the user cancels. With "multiple" a single chosen file
                     // still arrives as a list, ["/a"]; without it, as the string "/a".
                     Ordered answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(chooser);
                       Ordered paths = Ordered::array();
                       for (GSList* item = files; item; item = item->next) {
                         paths.push_back(std::string(static_cast<char*>(item->data)));
                         g_free(item->data);
                       }
                       g_slist_free(files);
                       if (pending->multiple) {
                         answer = paths;
                       } else if (!paths.empty()) {
                         answer = paths[0];
                       }
                     }
                     pending->reply->send(answer);
                     // Gives up the reference taken when the dialog was made, which kept it alive
                     // while it was shown. It comes last because the chosen names are read from
                     // the dialog above.
                     g_object_unref(native);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

commands::Reply HostCommands::open_external_address(const std::string& address) {
  const bool allowed = address.starts_with("https://") || address.starts_with("http://") ||
                       address.starts_with("mailto:");
  if (!allowed) return fail("Only web and mail addresses can be opened");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    // The message is copied before the error that owns it is freed.
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("Failed to open: " + text);
  }
  return nothing();
}

}  // namespace dovex::host
