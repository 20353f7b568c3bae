#include "dm_media/gtk/media_gtk.h"

#include "platform/main_thread.h"

#include <algorithm>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace tessel::dm_media {

namespace {

// ---- save dialog ----------------------------------------------------------------------

// One question to the user; answered exactly once, with nothing when the dialog goes away
// without an answer.
struct Question {
  std::string suggested;
  GWeakRef* parent;
  std::promise<std::optional<std::string>> answer;
  bool answered = false;

  void reply(std::optional<std::string> chosen) {
    if (answered) return;
    answered = true;
    answer.set_value(std::move(chosen));
  }
  ~Question() { reply(std::nullopt); }
};

// The desktop portal's dialog is used where GTK itself would use it (inside a sandbox, or when
// asked to with GTK_USE_PORTAL=1); elsewhere the app shows GTK's own file chooser, which it can
// size to the screen.
bool portal_wanted() {
  const char* env = g_getenv("GTK_USE_PORTAL");
  if (env != nullptr && env[0] == '1') return true;
  return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) || g_getenv("SNAP") != nullptr;
}

// The user's answer from either dialog: accept gives the chosen location.
std::optional<std::string> chosen_of(GtkFileChooser* chooser, gint response_id) {
  if (response_id != GTK_RESPONSE_ACCEPT) return std::nullopt;
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (file == nullptr) return std::nullopt;
  // A location without a local path is passed on as its URI, which is not a path.
  char* text = g_file_get_path(file);
  if (text == nullptr) text = g_file_get_uri(file);
  std::string chosen(text != nullptr ? text : "");
  g_free(text);
  g_object_unref(file);
  return chosen;
}

void on_native_response(GtkNativeDialog* dialog, gint response_id, gpointer data) {
  static_cast<Question*>(data)->reply(chosen_of(GTK_FILE_CHOOSER(dialog), response_id));
  // The dialog is still inside its own response handling: drop it once that has ended.
  g_idle_add(
      [](gpointer d) {
        g_object_unref(d);  // the ref from gtk_file_chooser_native_new
        return G_SOURCE_REMOVE;
      },
      dialog);
}

void on_dialog_response(GtkDialog* dialog, gint response_id, gpointer data) {
  static_cast<Question*>(data)->reply(chosen_of(GTK_FILE_CHOOSER(dialog), response_id));
  g_idle_add(
      [](gpointer d) {
        gtk_widget_destroy(GTK_WIDGET(d));
        return G_SOURCE_REMOVE;
      },
      dialog);
}

void free_question(gpointer data, GClosure*) { delete static_cast<Question*>(data); }

// The screen area the dialog must fit: the work area of the parent's monitor, else of the
// primary monitor, else of the first.
std::optional<GdkRectangle> work_area(GtkWidget* dialog, GtkWindow* parent) {
  GdkDisplay* display = gtk_widget_get_display(dialog);
  GdkMonitor* monitor = nullptr;
  if (parent != nullptr && gtk_widget_get_window(GTK_WIDGET(parent)) != nullptr)
    monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(parent)));
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// The chooser sizes itself when it is shown (a size remembered from an earlier use, perhaps on
// a larger screen, or one taken from the font) and again when its contents change. A largest
// size of the work area less a margin, given as a window hint, keeps every one of those sizes on
// the screen, buttons and all.
void fit_to_screen(GtkWidget* dialog, gpointer) {
  constexpr int kMargin = 24;
  const auto area = work_area(dialog, gtk_window_get_transient_for(GTK_WINDOW(dialog)));
  if (!area) return;
  GdkGeometry hints{};
  hints.max_width = std::max(1, area->width - 2 * kMargin);
  hints.max_height = std::max(1, area->height - 2 * kMargin);
  gtk_window_set_geometry_hints(GTK_WINDOW(dialog), nullptr, &hints, GDK_HINT_MAX_SIZE);
}

gboolean show_on_main(gpointer data) {
  auto* q = static_cast<Question*>(data);
  auto* parent = static_cast<GtkWindow*>(g_weak_ref_get(q->parent));
  GtkFileChooser* chooser = nullptr;
  if (portal_wanted()) {
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    // The signal owns the question: it is freed (answering nothing if still open) when the
    // dialog is finalized.
    g_signal_connect_data(native, "response", G_CALLBACK(on_native_response), q, free_question, GConnectFlags(0));
  } else {
    // GTK's own words for the buttons, in the desktop's language.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                    g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
                                                    g_dgettext("gtk30", "_Save"), GTK_RESPONSE_ACCEPT, nullptr);
    chooser = GTK_FILE_CHOOSER(dialog);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    g_signal_connect(dialog, "realize", G_CALLBACK(fit_to_screen), nullptr);
    // As above: freed, answering nothing if still open, when the dialog is destroyed.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_dialog_response), q, free_question, GConnectFlags(0));
  }
  if (parent != nullptr) g_object_unref(parent);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, q->suggested.c_str());
  if (GTK_IS_NATIVE_DIALOG(chooser)) {
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  } else {
    gtk_widget_show(GTK_WIDGET(chooser));
  }
  return G_SOURCE_REMOVE;
}

class GtkSaveDialog final : public SaveDialog {
 public:
  explicit GtkSaveDialog(GtkWindow* parent) { g_weak_ref_init(&parent_, parent); }
  ~GtkSaveDialog() override { g_weak_ref_clear(&parent_); }
  GtkSaveDialog(const GtkSaveDialog&) = delete;
  GtkSaveDialog& operator=(const GtkSaveDialog&) = delete;

  std::optional<std::string> ask(const std::string& suggested_name) override {
    // Waiting on the main thread for the main thread would never end. The dialog is made on
    // the main thread; the context may not be owned by anyone while no loop runs.
    if (std::this_thread::get_id() == main_thread_ || g_main_context_is_owner(g_main_context_default()))
      throw std::logic_error("save dialog asked on the main thread");
    auto* q = new Question{suggested_name, &parent_, {}};
    auto answer = q->answer.get_future();
    platform::on_main_thread(show_on_main, q);
    return answer.get();  // throws when the question is dropped unanswered
  }

 private:
  GWeakRef parent_;
  const std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace

std::shared_ptr<SaveDialog> make_gtk_save_dialog(GtkWindow* parent) {
  return std::make_shared<GtkSaveDialog>(parent);
}

}  // namespace tessel::dm_media
