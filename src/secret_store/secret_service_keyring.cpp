// The Secret Service keyring through libsecret. See secret_service_keyring.h.
#include "secret_store/secret_service_keyring.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tessel::secret_store {
namespace {

constexpr const char* kContentType = "text/plain";
constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";

// The system's messages for conditions the service does not report as errors.
constexpr const char* kNoDefaultCollection = "The secret service has no default collection";
constexpr const char* kLocked = "The default collection is locked and was not unlocked";
constexpr const char* kItemLocked = "The item is locked";
constexpr const char* kNoData = "The secret service returned no data for the item";

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ItemList {
  GList* list = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
};

// The condition and message of a failure reported by GIO, D-Bus or the service.
LayerError from_gerror(const GError* error) {
  if (error->domain == G_IO_ERROR) {
    // No bus address, a socket that refuses, a connection that closed: nothing to talk to.
    return LayerError{Condition::NoStorageAccess, error->message};
  }
  GError* copy = g_error_copy(error);
  std::string name;
  if (g_dbus_error_is_remote_error(copy)) {
    gchar* remote = g_dbus_error_get_remote_error(copy);
    name = remote;
    g_free(remote);
    g_dbus_error_strip_remote_error(copy);
  } else {
    gchar* encoded = g_dbus_error_encode_gerror(copy);
    name = encoded;
    g_free(encoded);
  }
  LayerError out{secret_service_condition(name), copy->message};
  g_error_free(copy);
  return out;
}

// One operation against the service: its own main context (the thread's default while the
// operation runs, so every callback of libsecret is dispatched here and nowhere else, never
// on a GTK main loop that may be running on this thread) and its own service proxy.
// Released, in reverse order, when the operation ends.
// The attributes that name the item (borrowing the texts of `name`); unref when done.
GHashTable* item_attributes(const ItemName& name) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(name.service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(name.account.c_str()));
  return attrs;
}

// Gives up a call that the service leaves waiting: at the deadline it cancels the call's
// GCancellable, which ends every D-Bus call made with it at once.
class Watchdog {
 public:
  Watchdog(GCancellable* cancellable, std::chrono::milliseconds wait)
      : cancellable_(G_CANCELLABLE(g_object_ref(cancellable))),
        deadline_(std::chrono::steady_clock::now() + wait),
        thread_([this] { run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    g_object_unref(cancellable_);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Moves the deadline later (never earlier).
  void extend(std::chrono::milliseconds by) {
    {
      std::lock_guard lock(mu_);
      deadline_ = std::max(deadline_, std::chrono::steady_clock::now() + by);
    }
    cv_.notify_all();
  }

  bool fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    while (!done_) {
      if (std::chrono::steady_clock::now() >= deadline_) {
        fired_ = true;
        g_cancellable_cancel(cancellable_);
        return;
      }
      cv_.wait_until(lock, deadline_);
    }
  }

  GCancellable* cancellable_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point deadline_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

class Call {
 public:
  explicit Call(const SecretServiceOptions& options)
      : options_(options),
        ctx_(g_main_context_new()),
        cancellable_(g_cancellable_new()),
        watchdog_(cancellable_, options.answer_wait) {
    g_main_context_push_thread_default(ctx_);
  }
  ~Call() {
    service_.reset();
    while (g_main_context_pending(ctx_)) g_main_context_iteration(ctx_, FALSE);
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
    g_object_unref(cancellable_);
  }

  // The failure to report: the watchdog's when it gave the call up (whatever error the
  // cancelled step reported), else `error`.
  LayerError failure(LayerError error) const {
    if (watchdog_.fired()) return LayerError{Condition::NoStorageAccess, kNoAnswerInTime};
    return error;
  }
  GCancellable* cancellable() const { return cancellable_; }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  std::optional<LayerError> connect() {
    GError* raw = nullptr;
    // A proxy of its own (not the process-wide shared one), on the session bus connection
    // that GIO shares within the process. Once the last proxy is released the connection goes
    // too, so each operation finds the bus afresh.
    service_.reset(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancellable_, &raw));
    if (!service_) return from_gerror(ErrorPtr(raw).get());
    return std::nullopt;
  }

  // The default collection, unlocked through the service's prompt when it is locked.
  std::variant<Ref<SecretCollection>, LayerError> unlocked_default_collection() {
    auto first = default_collection();
    if (auto* e = std::get_if<LayerError>(&first)) return std::move(*e);
    auto& coll = std::get<Ref<SecretCollection>>(first);
    if (!secret_collection_get_locked(coll.get())) return std::move(coll);

    std::string detail;
    if (auto e = unlock(coll.get())) detail = " (" + e->message + ")";
    // Ask again rather than trusting the cached property of the old proxy.
    auto again = default_collection();
    if (auto* e = std::get_if<LayerError>(&again)) return std::move(*e);
    auto& now = std::get<Ref<SecretCollection>>(again);
    if (secret_collection_get_locked(now.get()))
      return LayerError{Condition::NoStorageAccess, kLocked + detail};
    return std::move(now);
  }

  // The items of `coll` with the item's service and account, newest first.
  std::variant<std::vector<SecretItem*>, LayerError> find(SecretCollection* coll, const ItemName& name,
                                                          ItemList& owner) {
    GHashTable* attrs = item_attributes(name);
    GError* raw = nullptr;
    owner.list = secret_collection_search_sync(coll, nullptr, attrs, SECRET_SEARCH_ALL, cancellable_, &raw);
    g_hash_table_unref(attrs);
    if (raw != nullptr) return from_gerror(ErrorPtr(raw).get());
    std::vector<SecretItem*> items;
    for (GList* l = owner.list; l != nullptr; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      if (secret_item_get_locked(item)) return LayerError{Condition::NoStorageAccess, kItemLocked};
      items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(), [](SecretItem* a, SecretItem* b) {
      return secret_item_get_modified(a) > secret_item_get_modified(b);
    });
    return items;
  }

  // The items stored under `name` in the unlocked default collection, newest first; none
  // stored is NoEntry.
  std::variant<std::vector<SecretItem*>, LayerError> stored_items(const ItemName& name, ItemList& owner) {
    if (auto e = connect()) return *e;
    auto coll = unlocked_default_collection();
    if (auto* e = std::get_if<LayerError>(&coll)) return *e;
    auto found = find(std::get<Ref<SecretCollection>>(coll).get(), name, owner);
    if (auto* items = std::get_if<std::vector<SecretItem*>>(&found); items != nullptr && items->empty())
      return LayerError{Condition::NoEntry, {}};
    return found;
  }

 private:
  std::variant<Ref<SecretCollection>, LayerError> default_collection() {
    GError* raw = nullptr;
    SecretCollection* coll = secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, cancellable_, &raw);
    if (raw != nullptr) return from_gerror(ErrorPtr(raw).get());
    if (coll == nullptr) return LayerError{Condition::NoStorageAccess, kNoDefaultCollection};
    return Ref<SecretCollection>(coll);
  }

  // Asks the service to unlock `coll`; it shows the desktop's own prompt. The prompt is
  // dismissed after options_.unlock_wait. Returns the service's error, if it reported one.
  // The prompt is driven here rather than by libsecret, whose prompt cannot be given a time
  // limit: cancelling it never completes the operation.
  std::optional<LayerError> unlock(SecretCollection* coll) {
    auto* proxy = G_DBUS_PROXY(service_.get());
    GDBusConnection* conn = g_dbus_proxy_get_connection(proxy);
    const gchar* paths[] = {g_dbus_proxy_get_object_path(G_DBUS_PROXY(coll))};
    GError* raw = nullptr;
    GVariant* r = g_dbus_proxy_call_sync(proxy, "Unlock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1)),
                                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &raw);
    if (r == nullptr) return from_gerror(ErrorPtr(raw).get());
    const gchar* prompt_path = nullptr;
    GVariant* unlocked = nullptr;
    g_variant_get(r, "(@ao&o)", &unlocked, &prompt_path);
    const std::string prompt = prompt_path;
    g_variant_unref(unlocked);
    g_variant_unref(r);
    if (prompt == "/") return std::nullopt;  // unlocked without asking

    gchar* owner = g_dbus_proxy_get_name_owner(proxy);
    const std::string peer = owner ? owner : kBusName;
    g_free(owner);
    struct Wait {
      bool completed = false;
      bool timed_out = false;
    } wait;
    const guint sub = g_dbus_connection_signal_subscribe(
        conn, peer.c_str(), kPromptInterface, "Completed", prompt.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          static_cast<Wait*>(data)->completed = true;
        },
        &wait, nullptr);
    // The user may take a while to type a password: the prompt has its own time.
    watchdog_.extend(options_.unlock_wait + options_.answer_wait);
    r = g_dbus_connection_call_sync(conn, peer.c_str(), prompt.c_str(), kPromptInterface, "Prompt",
                                    g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                                    &raw);
    std::optional<LayerError> result;
    if (r == nullptr) {
      result = from_gerror(ErrorPtr(raw).get());
    } else {
      g_variant_unref(r);
      GSource* timer = g_timeout_source_new(static_cast<guint>(options_.unlock_wait.count()));
      g_source_set_callback(
          timer,
          [](gpointer data) -> gboolean {
            static_cast<Wait*>(data)->timed_out = true;
            return G_SOURCE_REMOVE;
          },
          &wait, nullptr);
      g_source_attach(timer, ctx_);
      // A call given up meanwhile ends the wait too.
      GSource* given_up = g_cancellable_source_new(cancellable_);
      g_source_set_callback(
          given_up,
          G_SOURCE_FUNC(+[](GCancellable*, gpointer data) -> gboolean {
            static_cast<Wait*>(data)->timed_out = true;
            return G_SOURCE_REMOVE;
          }),
          &wait, nullptr);
      g_source_attach(given_up, ctx_);
      while (!wait.completed && !wait.timed_out) g_main_context_iteration(ctx_, TRUE);
      g_source_destroy(given_up);
      g_source_unref(given_up);
      g_source_destroy(timer);
      g_source_unref(timer);
      if (!wait.completed) {
        constexpr int kDismissMs = 5000;  // the prompt goes either way; this is a courtesy
        GVariant* d = g_dbus_connection_call_sync(conn, peer.c_str(), prompt.c_str(), kPromptInterface, "Dismiss",
                                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kDismissMs, nullptr,
                                                  nullptr);
        if (d != nullptr) g_variant_unref(d);
        result = LayerError{Condition::NoStorageAccess, "the unlock prompt was not answered in time"};
      }
    }
    g_dbus_connection_signal_unsubscribe(conn, sub);
    return result;
  }

  const SecretServiceOptions& options_;
  GMainContext* ctx_;
  GCancellable* cancellable_;
  Watchdog watchdog_;
  Ref<SecretService> service_;
};

class SecretServiceKeyring final : public Keyring {
 public:
  explicit SecretServiceKeyring(SecretServiceOptions options) : options_(std::move(options)) {}

  std::variant<std::string, LayerError> read(const ItemName& name) override {
    Call call(options_);
    auto r = read_in(call, name);
    if (auto* e = std::get_if<LayerError>(&r)) return call.failure(std::move(*e));
    return r;
  }

  std::optional<LayerError> write(const ItemName& name, std::string_view data) override {
    Call call(options_);
    auto e = write_in(call, name, data);
    if (e) return call.failure(std::move(*e));
    return e;
  }

  std::optional<LayerError> remove(const ItemName& name) override {
    Call call(options_);
    auto e = remove_in(call, name);
    if (e) return call.failure(std::move(*e));
    return e;
  }

 private:
  static std::variant<std::string, LayerError> read_in(Call& call, const ItemName& name) {
    ItemList owner;
    auto found = call.stored_items(name, owner);
    if (auto* e = std::get_if<LayerError>(&found)) return *e;
    const auto& items = std::get<std::vector<SecretItem*>>(found);

    SecretItem* item = items.front();
    GError* raw = nullptr;
    if (!secret_item_load_secret_sync(item, call.cancellable(), &raw)) {
      if (raw != nullptr) return from_gerror(ErrorPtr(raw).get());
      return LayerError{Condition::PlatformFailure, kNoData};
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) return LayerError{Condition::PlatformFailure, kNoData};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string data(bytes, length);
    secret_value_unref(value);
    return data;
  }

  static std::optional<LayerError> write_in(Call& call, const ItemName& name, std::string_view data) {
    if (auto e = call.connect()) return e;
    auto coll = call.unlocked_default_collection();
    if (auto* e = std::get_if<LayerError>(&coll)) return *e;

    GHashTable* attrs = item_attributes(name);
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), kContentType);
    const std::string& label = name.label.empty() ? name.account : name.label;
    GError* raw = nullptr;
    // The service replaces the data of an item with the same attributes in one step, so a
    // failure leaves the previous item as it was.
    SecretItem* item = secret_item_create_sync(std::get<Ref<SecretCollection>>(coll).get(), nullptr, attrs,
                                               label.c_str(), value, SECRET_ITEM_CREATE_REPLACE, call.cancellable(),
                                               &raw);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    if (item == nullptr) {
      if (raw != nullptr) return from_gerror(ErrorPtr(raw).get());
      return LayerError{Condition::PlatformFailure, "the secret service did not create the item"};
    }
    g_object_unref(item);
    return std::nullopt;
  }

  static std::optional<LayerError> remove_in(Call& call, const ItemName& name) {
    ItemList owner;
    auto found = call.stored_items(name, owner);
    if (auto* e = std::get_if<LayerError>(&found)) return *e;
    const auto& items = std::get<std::vector<SecretItem*>>(found);
    // Every item with these names goes, so that no older copy can be read afterwards.
    for (SecretItem* item : items) {
      GError* raw = nullptr;
      if (!secret_item_delete_sync(item, call.cancellable(), &raw)) {
        if (raw != nullptr) return from_gerror(ErrorPtr(raw).get());
        return LayerError{Condition::PlatformFailure, "the secret service did not delete the item"};
      }
    }
    return std::nullopt;
  }

  SecretServiceOptions options_;
};

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring(SecretServiceOptions options) {
  return std::make_unique<SecretServiceKeyring>(std::move(options));
}

}  // namespace tessel::secret_store
