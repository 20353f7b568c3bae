#include "dm_media/gtk/media_gtk.h"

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

void on_response(GtkNativeDialog* dialog, gint response_id, gpointer data) {
  auto* q = static_cast<Question*>(data);
  std::optional<std::string> chosen;
  if (response_id == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      // A location without a local path is passed on as its URI, which is not a path.
      char* text = g_file_get_path(file);
      if (text == nullptr) text = g_file_get_uri(file);
      chosen = std::string(text != nullptr ? text : "");
      g_free(text);
      g_object_unref(file);
    }
  }
  q->reply(std::move(chosen));
  // The dialog is still inside its own response handling: drop it once that has ended.
  g_idle_add(
      [](gpointer d) {
        g_object_unref(d);  // the ref from gtk_file_chooser_native_new
        return G_SOURCE_REMOVE;
      },
      dialog);
}

void free_question(gpointer data, GClosure*) { delete static_cast<Question*>(data); }

gboolean show_on_main(gpointer data) {
  auto* q = static_cast<Question*>(data);
  auto* parent = static_cast<GtkWindow*>(g_weak_ref_get(q->parent));
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  if (parent != nullptr) g_object_unref(parent);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(native), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), q->suggested.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // The signal owns the question: it is freed (answering nothing if still open) when the
  // dialog is finalized.
  g_signal_connect_data(native, "response", G_CALLBACK(on_response), q, free_question, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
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
    g_main_context_invoke(nullptr, show_on_main, q);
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
