/*
 * Shows modal GTK dialogs for messages and file choice, and opens addresses with xdg-open. Each
 * dialog runs a nested loop in gtk_dialog_run, is destroyed, and then pending GTK events are
 * processed so that it leaves the screen before the call returns.
 */
#include "platform/gtk/gtk_desktop.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "platform/open_command.hpp"

namespace ormlyn::platform::gtk {
namespace {

// Lets a closed dialog disappear from the screen before the caller goes on.
void finish_pending_drawing() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace

bool GtkDesktop::message_box(const MessageBox& box) {
  // No parent window. The text goes through "%s", so a percent sign in it is shown as written, not
  // read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, box.icon == Icon::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING,
      box.buttons == Buttons::Ok ? GTK_BUTTONS_OK : GTK_BUTTONS_YES_NO, "%s", box.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  // Selectable, so that the user can copy the text into a report or a search.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  // Only label children are changed; other widgets in the message area stay as they are.
  for (GList* label = labels; label; label = label->next) {
    if (GTK_IS_LABEL(label->data)) gtk_label_set_selectable(GTK_LABEL(label->data), TRUE);
  }
  g_list_free(labels);
  // The log keeps what the user was shown.
  spdlog::info("Message box \"{}\": {}", box.title, box.text);
  // An Ok box has one button, so only a Yes/No box gets a default response.
  if (box.buttons == Buttons::YesNo) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                    box.default_yes ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
  }
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  finish_pending_drawing();
  // An Ok box always returns true. A Yes/No box returns true only for Yes, so closing the window,
  // which gives a different response, counts as No.
  return box.buttons == Buttons::Ok || response == GTK_RESPONSE_YES;
}

std::optional<std::filesystem::path> GtkDesktop::open_file_dialog(std::string_view title,
                                                                  const FileFilter& filter) {
  const std::string title_text(title);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title_text.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  // One file at most, so gtk_file_chooser_get_filename gives the single choice.
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  GtkFileFilter* file_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(file_filter, filter.description.c_str());
  gtk_file_filter_add_pattern(file_filter, filter.pattern.c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), file_filter);  // takes ownership

  std::optional<std::filesystem::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // The name can be null, for a choice that is not a local file; the result then stays empty, as
    // on Cancel.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      // The returned string belongs to the caller and is freed once copied into the path.
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  finish_pending_drawing();
  return chosen;
}

Result<void> GtkDesktop::open_address(std::string_view address) {
  return run_open_command("xdg-open", address);
}

}  // namespace ormlyn::platform::gtk
