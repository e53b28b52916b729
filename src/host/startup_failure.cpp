#include "host/startup_failure.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "host/glib_handles.hpp"

namespace dovex::host {

namespace {

void hide_every_window() {
  GListOwned windows(gtk_window_list_toplevels());
  for (GList* each = windows.get(); each; each = each->next)
    gtk_widget_hide(GTK_WIDGET(each->data));
}

}  // namespace

void stop_at_startup(const commands::StartupFailure& failure) {
  fmt::print(stderr, "{}\n", failure.line);
  std::fflush(stderr);
  // Before the toolkit is set up it is set up here; without a display the
  // line on standard error is all there is to tell.
  if (!gtk_init_check(nullptr, nullptr)) std::exit(101);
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
