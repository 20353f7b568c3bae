#include "dm_media/gtk/media_gtk.h"

#include "dm_media/media.h"

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace tessel::dm_media {

namespace {

constexpr char kScheme[] = "dmmedia";

// ---- scheme ------------------------------------------------------------------------------

struct SchemeState {
  Context ctx;
};

// One answer on its way back to the main thread, with the ref that keeps the request alive.
struct Finish {
  WebKitURISchemeRequest* request;
  SchemeResponse response;
};

void free_body(gpointer data) { delete static_cast<std::string*>(data); }

gboolean finish_on_main(gpointer data) {
  std::unique_ptr<Finish> f(static_cast<Finish*>(data));
  auto* body = new std::string(std::move(f->response.body));
  const auto length = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_body, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(f->response.status), nullptr);

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_type = false;
  for (const auto& [name, value] : f->response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
      has_type = true;
    }
  }
  // WebKit takes the content type from this header map once one is set; an answer without
  // one (the empty error answers) would otherwise be sniffed.
  if (!has_type) soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership

  webkit_uri_scheme_request_finish_with_response(f->request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(f->request);
  return G_SOURCE_REMOVE;
}

void collect_header(const char* name, const char* value, gpointer data) {
  static_cast<http::Headers*>(data)->emplace_back(name, value);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* state = static_cast<SchemeState*>(data);
  SchemeRequest req;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) req.url = uri;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    soup_message_headers_foreach(h, collect_header, &req.headers);
  g_object_ref(request);
  handle_scheme_request(state->ctx, req, [request](SchemeResponse response) {
    auto* f = new Finish{request, std::move(response)};
    g_main_context_invoke(nullptr, finish_on_main, f);
  });
}

void free_state(gpointer data) { delete static_cast<SchemeState*>(data); }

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

void register_webkit_scheme(WebKitWebContext* web_context, const Context& ctx) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_web_context_register_uri_scheme(web_context, kScheme, on_scheme_request, new SchemeState{ctx},
                                         free_state);
}

std::shared_ptr<SaveDialog> make_gtk_save_dialog(GtkWindow* parent) {
  return std::make_shared<GtkSaveDialog>(parent);
}

}  // namespace tessel::dm_media
