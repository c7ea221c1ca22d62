#include "platform/linux/shell/gtk_quit_guard.hpp"

#include "lib/app_state.hpp"

namespace talko {
namespace {

// What would be lost, in the words the question uses.
const char* what_is_lost(AppState& state) {
  if (state.rec.lock()->recording) return "Идёт запись встречи. Если выйти, запись пропадёт.";
  if (state.activity.busy()) return "Встреча ещё отправляется в Talko. Если выйти, она пропадёт.";
  return "Есть неотправленные встречи. Если выйти, они пропадут.";
}

}  // namespace

void QuitGuard::request_quit() {
  if (!quitting_loses_a_meeting(state_)) {
    gtk_main_quit();
    return;
  }
  if (question_) {
    gtk_window_present(GTK_WINDOW(question_));
    return;
  }
  const char* why = what_is_lost(state_);
  question_ = gtk_message_dialog_new(
      parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Выйти из Talko?");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question_), "%s", why);
  gtk_window_set_title(GTK_WINDOW(question_), "Выйти из Talko?");
  // GTK names a question dialog "Question" for screen readers, in English; it is read by its title.
  atk_object_set_name(gtk_widget_get_accessible(question_), "Выйти из Talko?");
  GtkWidget* stay = gtk_dialog_add_button(GTK_DIALOG(question_), "Не выходить", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(question_), "Выйти", GTK_RESPONSE_ACCEPT);
  // A hurried Enter, or a click on the window's close button of the question, keeps the meeting.
  gtk_dialog_set_default_response(GTK_DIALOG(question_), GTK_RESPONSE_CANCEL);
  g_signal_connect(question_, "response", G_CALLBACK(on_response), this);
  gtk_widget_show_all(question_);
  gtk_widget_grab_focus(stay);
  gtk_window_present(GTK_WINDOW(question_));
}

void QuitGuard::on_response(GtkDialog* dialog, gint response, gpointer self) {
  auto* guard = static_cast<QuitGuard*>(self);
  guard->question_ = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (response == GTK_RESPONSE_ACCEPT) gtk_main_quit();
}

}  // namespace talko
