// Tray icon, launcher badge, spelling, zoom and the app's links.
#include "shell/gtk_desktop.h"
#include "shell/gtk_shell.h"

#include "core/answer.h"
#include "platform/window_place.h"

#include <dlfcn.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessel::gtk {

namespace {

// ---- tray ------------------------------------------------------------------------------
// libayatana-appindicator3 is looked up when the app starts: a desktop without it (or without a
// tray) still runs the app, whose window then hides on close as always.

struct IndicatorApi {
  void* (*create)(const char* id, const char* icon, int category) = nullptr;
  void (*set_status)(void* self, int status) = nullptr;
  void (*set_menu)(void* self, GtkMenu* menu) = nullptr;
  void (*set_label)(void* self, const char* label, const char* guide) = nullptr;
  void (*set_title)(void* self, const char* title) = nullptr;
  void (*set_secondary_target)(void* self, GtkWidget* item) = nullptr;

  static const IndicatorApi* load() {
    static const IndicatorApi* api = [] () -> const IndicatorApi* {
      void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
      if (lib == nullptr) return nullptr;
      auto* a = new IndicatorApi;
      a->create = reinterpret_cast<decltype(a->create)>(dlsym(lib, "app_indicator_new"));
      a->set_status = reinterpret_cast<decltype(a->set_status)>(dlsym(lib, "app_indicator_set_status"));
      a->set_menu = reinterpret_cast<decltype(a->set_menu)>(dlsym(lib, "app_indicator_set_menu"));
      a->set_label = reinterpret_cast<decltype(a->set_label)>(dlsym(lib, "app_indicator_set_label"));
      a->set_title = reinterpret_cast<decltype(a->set_title)>(dlsym(lib, "app_indicator_set_title"));
      a->set_secondary_target =
          reinterpret_cast<decltype(a->set_secondary_target)>(dlsym(lib, "app_indicator_set_secondary_activate_target"));
      if (!a->create || !a->set_status || !a->set_menu || !a->set_label || !a->set_title) {
        delete a;
        return nullptr;
      }
      return a;
    }();
    return api;
  }
};

constexpr int kCategoryCommunications = 1;
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr int kStatusActive = 1;
// How long the look for a tray waits for the StatusNotifierItem watcher to answer: one that
// never does must not keep a hidden start without a window.
constexpr int kWatcherAnswerMs = 3000;

// A legacy (XEmbed) tray of this X11 screen, which the indicator library falls back to.
bool legacy_tray_present() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
#else
  return false;
#endif
}

// The tray menu's words: Korean or English, as the page speaks (English for the other
// languages, which the desktop's own menus mostly are in too).
struct MenuTexts {
  const char* open;
  const char* quit;
  const char* unread;  // %d: the count
  const char* pause;   // the submenu of pauses
  const char* for_hour;
  const char* until_morning;
  const char* until_resumed;
  const char* resume;
};
const MenuTexts& menu_texts(const std::string& lang) {
  static const MenuTexts ko{"열기", "종료", "읽지 않음 %d개", "알림 일시 중지", "1시간 동안", "내일 아침까지",
                            "다시 켤 때까지", "알림 다시 켜기"};
  static const MenuTexts en{"Open", "Quit", "%d unread", "Pause notifications", "For 1 hour", "Until tomorrow morning",
                            "Until I turn them back on", "Resume notifications"};
  return lang == "ko" ? ko : en;
}

// How often a pause with an end is looked at: the end is read from the wall clock each time, so
// a machine that slept through it finds it over within this much of waking.
constexpr guint kPauseCheckSeconds = 15;

void page_listens(WebKitWebView* view);
void run_script(WebKitWebView* view, const std::string& script);

class Presence final : public platform::DesktopPresence, public std::enable_shared_from_this<Presence> {
 public:
  Presence(std::string bundle_id, std::string product_name, WebKitWebView* view, WindowHooks hooks,
           bool hidden_start, platform::NoticePauses* pauses)
      : bundle_id_(std::move(bundle_id)), product_(std::move(product_name)), view_(view),
        hooks_(std::move(hooks)), hidden_start_(hidden_start), pauses_(pauses) {
    g_object_ref(view_);
  }
  ~Presence() override {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    g_object_unref(view_);
  }

  void start() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    watch_pauses();
    look_for_tray();
#ifdef GDK_WINDOWING_WAYLAND
    // Without a StatusNotifier host the indicator library falls back to a GtkStatusIcon, which
    // only X11 has (on Wayland it is a stream of GTK criticals and no icon). There the tray is
    // made once a StatusNotifierWatcher is on the bus, now or later.
    if (bus_ != nullptr && GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
      watch_ = g_bus_watch_name_on_connection(
          bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
          +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            auto* p = static_cast<Presence*>(self);
            if (p->menu_ == nullptr) p->build_tray();
          },
          nullptr, this, nullptr);
      return;
    }
#endif
    build_tray();
  }

  void set_unread(int count) override {
    on_main([count](Presence& p) {
      if (p.unread_ == count) return;
      p.unread_ = count;
      p.show_count();
    });
  }

  std::string set_language(const std::string& lang) override {
    std::string dictionary = platform::spelling_dictionary(lang, platform::spelling_folders());
    on_main([lang, dictionary](Presence& p) {
      if (p.lang_ != lang) {
        p.lang_ = lang;
        p.relabel_menu();
      }
      // The first call always applies: the web context starts with spelling off.
      if (!p.spelling_applied_ || p.dictionary_ != dictionary) {
        p.spelling_applied_ = true;
        p.dictionary_ = dictionary;
        p.apply_spelling();
      }
    });
    return dictionary;
  }

  platform::TrayState tray_state(std::chrono::milliseconds limit) override {
    std::unique_lock lock(tray_mu_);
    tray_known_.wait_for(lock, limit, [this] { return tray_.tray.has_value(); });
    return tray_;
  }

  void links_ready() override {
    on_main([](Presence& p) { page_listens(p.view_); });
  }

 private:
  // Runs `fn` on the main thread (at once when already there) while the presence lives.
  template <class F>
  void on_main(F fn) {
    struct Call {
      std::weak_ptr<Presence> self;
      F fn;
    };
    on_main_thread(
        +[](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          if (auto p = c->self.lock()) c->fn(*p);
          return G_SOURCE_REMOVE;
        },
        new Call{weak_from_this(), std::move(fn)}, +[](gpointer data) { delete static_cast<Call*>(data); });
  }

  // A tray shows the icon when the indicator library is there and either a StatusNotifierItem
  // watcher with a host registered answers in time, or (X11) a legacy tray owns its selection.
  void look_for_tray() {
    // Answered from the main loop, never inside start(): the window the answer may show is made
    // after the presence.
    const auto answer_soon = [this](bool present) {
      on_idle([present](Presence& p) { p.tray_found(present); });
    };
    if (IndicatorApi::load() == nullptr) return answer_soon(false);
    if (legacy_tray_present()) return answer_soon(true);
    if (bus_ == nullptr) return answer_soon(false);
    struct Ask {
      std::weak_ptr<Presence> self;
    };
    g_dbus_connection_call(
        bus_, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherAnswerMs, nullptr,
        +[](GObject* bus, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
          bool host = false;
          if (reply != nullptr) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
          }
          if (auto p = ask->self.lock()) p->tray_found(host);
        },
        new Ask{weak_from_this()});
  }

  // Main thread. A hidden start with nowhere to find the app shows its window (minimised where
  // the desktop allows) and says why once.
  void tray_found(bool present) {
    const bool show = !present && hidden_start_;
    if (show && hooks_.show_minimised) hooks_.show_minimised();
    {
      std::lock_guard lock(tray_mu_);
      tray_.tray = present;
      tray_.shown_without_tray = show;
    }
    tray_known_.notify_all();
  }

  // Runs `fn` from the main loop, once it is idle, while the presence lives.
  template <class F>
  void on_idle(F fn) {
    struct Call {
      std::weak_ptr<Presence> self;
      F fn;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          if (auto p = c->self.lock()) c->fn(*p);
          return G_SOURCE_REMOVE;
        },
        new Call{weak_from_this(), std::move(fn)}, +[](gpointer data) { delete static_cast<Call*>(data); });
  }

  void build_tray() {
    const IndicatorApi* api = IndicatorApi::load();
    if (api == nullptr) return;
    menu_ = GTK_MENU(gtk_menu_new());
    open_item_ = gtk_menu_item_new_with_label("");
    unread_item_ = gtk_menu_item_new_with_label("");
    gtk_widget_set_sensitive(unread_item_, FALSE);
    quit_item_ = gtk_menu_item_new_with_label("");
    GtkWidget* toggle_item = gtk_menu_item_new_with_label("");  // middle click: show or hide
    gtk_widget_set_no_show_all(toggle_item, TRUE);
    std::vector<GtkWidget*> items{open_item_, gtk_separator_menu_item_new(), unread_item_};
    if (pauses_ != nullptr) {
      for (GtkWidget* w : build_pause_items()) items.push_back(w);
    }
    for (GtkWidget* w : {gtk_separator_menu_item_new(), quit_item_, toggle_item}) items.push_back(w);
    for (GtkWidget* w : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    g_signal_connect(open_item_, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                       static_cast<Presence*>(d)->hooks_.show();
                     }),
                     this);
    g_signal_connect(quit_item_, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                       static_cast<Presence*>(d)->hooks_.quit();
                     }),
                     this);
    g_signal_connect(toggle_item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                       static_cast<Presence*>(d)->hooks_.toggle();
                     }),
                     this);
    gtk_widget_show_all(GTK_WIDGET(menu_));
    gtk_widget_hide(unread_item_);
    if (status_item_ != nullptr) {
      gtk_widget_hide(status_item_);
      gtk_widget_hide(resume_item_);
    }

    indicator_ = api->create(bundle_id_.c_str(), bundle_id_.c_str(), kCategoryCommunications);
    if (indicator_ == nullptr) return;
    api->set_title(indicator_, product_.c_str());
    api->set_menu(indicator_, menu_);
    if (api->set_secondary_target) api->set_secondary_target(indicator_, toggle_item);
    api->set_status(indicator_, kStatusActive);
    relabel_menu();
  }

  void relabel_menu() {
    if (menu_ == nullptr) return;
    const MenuTexts& t = menu_texts(lang_);
    gtk_menu_item_set_label(GTK_MENU_ITEM(open_item_), t.open);
    gtk_menu_item_set_label(GTK_MENU_ITEM(quit_item_), t.quit);
    if (pause_item_ != nullptr) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(pause_item_), t.pause);
      const char* const choices[] = {t.for_hour, t.until_morning, t.until_resumed};
      for (std::size_t i = 0; i < choice_items_.size(); ++i)
        gtk_menu_item_set_label(GTK_MENU_ITEM(choice_items_[i]), choices[i]);
      gtk_menu_item_set_label(GTK_MENU_ITEM(resume_item_), t.resume);
    }
    show_count();
  }

  void show_count() {
    const int n = unread_;
    const bool paused = pause_.paused();
    const std::string status = platform::pause_status_text(pause_, std::time(nullptr), lang_);
    if (const IndicatorApi* api = IndicatorApi::load(); api && indicator_) {
      const std::string count = n > 0 ? (n > 99 ? std::string("99+") : std::to_string(n)) : std::string();
      // A paused app's label starts with the pause sign, beside the count.
      const std::string label = paused ? (count.empty() ? "\u23F8" : "\u23F8 " + count) : count;
      api->set_label(indicator_, label.c_str(), paused ? "\u23F8 99+" : "99+");
      std::string title = n > 0 ? product_ + " (" + count + ")" : product_;
      if (paused) title += " \u2014 " + status;
      api->set_title(indicator_, title.c_str());
    }
    if (status_item_ != nullptr) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(status_item_), status.c_str());
      gtk_widget_set_visible(status_item_, paused);
      gtk_widget_set_visible(resume_item_, paused);
    }
    if (unread_item_ != nullptr) {
      gchar* text = g_strdup_printf(menu_texts(lang_).unread, n);
      gtk_menu_item_set_label(GTK_MENU_ITEM(unread_item_), text);
      g_free(text);
      gtk_widget_set_visible(unread_item_, n > 0);
    }
    emit_launcher_count(n);
  }

  // The launcher entry's badge, as docks of GNOME and KDE read it.
  void emit_launcher_count(int n) {
    if (bus_ == nullptr) return;
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(n));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(n > 0));
    const std::string app_uri = "application://" + bundle_id_ + ".desktop";
    g_dbus_connection_emit_signal(bus_, nullptr, "/com/canonical/unity/launcherentry/tessel",
                                  "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
  }

  // The pause's part of the menu, in order: its line (while paused), the submenu of choices and
  // "resume" (while paused).
  std::vector<GtkWidget*> build_pause_items() {
    status_item_ = gtk_menu_item_new_with_label("");
    gtk_widget_set_sensitive(status_item_, FALSE);
    pause_item_ = gtk_menu_item_new_with_label("");
    GtkWidget* submenu = gtk_menu_new();
    const char* const choices[] = {"hour", "morning", "manual"};
    for (std::size_t i = 0; i < choice_items_.size(); ++i) {
      choice_items_[i] = gtk_menu_item_new_with_label("");
      g_object_set_data(G_OBJECT(choice_items_[i]), "tessel-choice", const_cast<char*>(choices[i]));
      g_signal_connect(choice_items_[i], "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer d) {
                         static_cast<Presence*>(d)->choose(
                             static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tessel-choice")));
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), choice_items_[i]);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(pause_item_), submenu);
    resume_item_ = gtk_menu_item_new_with_label("");
    g_signal_connect(resume_item_, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                       static_cast<Presence*>(d)->choose("resume");
                     }),
                     this);
    return {status_item_, pause_item_, resume_item_};
  }

  // A choice from the tray: made in the one owner off the main thread (it writes a file); the
  // change comes back here and to the page through the owner's listener.
  void choose(const char* choice) {
    const auto pause = platform::pause_choice(choice, std::time(nullptr));
    if (!pause || pauses_ == nullptr) return;
    std::thread([pauses = pauses_, p = *pause] { (void)pauses->set(p); }).detach();
  }

  // Hears every change of the pause (from the tray, the page or its end), shows it and tells the
  // page; looks at the wall clock now and then to end a pause on time.
  void watch_pauses() {
    if (pauses_ == nullptr) return;
    pause_ = pauses_->current(std::time(nullptr));
    pauses_->on_change([weak = weak_from_this()](const platform::NoticePause& pause) {
      if (auto self = weak.lock()) {
        self->on_main([pause](Presence& p) {
          p.pause_ = pause;
          p.show_count();
          const std::string script = "window.dispatchEvent(new CustomEvent('tessel-notices-pause',{detail:" +
                                     platform::pause_view(pause).dump() + "}));";
          run_script(p.view_, script);
        });
      }
    });
    struct Tick {
      std::weak_ptr<Presence> self;
    };
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kPauseCheckSeconds,
        +[](gpointer data) -> gboolean {
          auto p = static_cast<Tick*>(data)->self.lock();
          if (!p) return G_SOURCE_REMOVE;
          if (p->pause_.paused()) {
            if (platform::pause_over(p->pause_, std::time(nullptr))) {
              std::thread([pauses = p->pauses_] { (void)pauses->current(std::time(nullptr)); }).detach();
            } else {
              p->show_count();  // "tomorrow 08:00" becomes "08:00" after midnight
            }
          }
          return G_SOURCE_CONTINUE;
        },
        new Tick{weak_from_this()}, +[](gpointer data) { delete static_cast<Tick*>(data); });
  }

  void apply_spelling() {
    WebKitWebContext* context = webkit_web_view_get_context(view_);
    if (dictionary_.empty()) {
      webkit_web_context_set_spell_checking_enabled(context, FALSE);
      return;
    }
    const gchar* list[] = {dictionary_.c_str(), nullptr};
    webkit_web_context_set_spell_checking_languages(context, list);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
  }

  std::string bundle_id_;
  std::string product_;
  WebKitWebView* view_;
  WindowHooks hooks_;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;  // on Wayland: the watch for a StatusNotifierWatcher, which the tray waits for
  void* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  GtkWidget* open_item_ = nullptr;
  GtkWidget* unread_item_ = nullptr;
  GtkWidget* quit_item_ = nullptr;
  GtkWidget* status_item_ = nullptr;  // the pause's line, its submenu and "resume"
  GtkWidget* pause_item_ = nullptr;
  std::array<GtkWidget*, 3> choice_items_{};
  GtkWidget* resume_item_ = nullptr;
  platform::NoticePause pause_;  // main thread: the pause in force, as last heard
  int unread_ = 0;
  std::string lang_ = "ko";  // the tray menu's language until the page says
  bool spelling_applied_ = false;
  std::string dictionary_;
  bool hidden_start_;
  platform::NoticePauses* pauses_;
  platform::TrayState tray_;  // guarded by tray_mu_
  std::mutex tray_mu_;
  std::condition_variable tray_known_;
};

// ---- zoom -------------------------------------------------------------------------------

constexpr std::array<double, 13> kZoomSteps{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

struct Zoom {
  WebKitWebView* view;
  std::string file;
};

void save_zoom(const Zoom& z, double level) {
  GKeyFile* kf = g_key_file_new();
  g_key_file_set_double(kf, "view", "zoom", level);
  gchar* dir = g_path_get_dirname(z.file.c_str());
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  g_key_file_save_to_file(kf, z.file.c_str(), nullptr);  // written through a temporary file
  g_key_file_unref(kf);
}

double load_zoom(const std::string& file) {
  GKeyFile* kf = g_key_file_new();
  double level = 1.0;
  if (g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    GError* error = nullptr;
    const double v = g_key_file_get_double(kf, "view", "zoom", &error);
    if (error == nullptr && std::isfinite(v)) level = zoom_step(v, 0);
    g_clear_error(&error);
  }
  g_key_file_unref(kf);
  return level;
}

void add_zoom_action(GtkApplication* app, Zoom* z, const char* name, int direction,
                     std::initializer_list<const gchar*> accels) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  g_object_set_data(G_OBJECT(action), "zoom-direction", GINT_TO_POINTER(direction + 2));
  g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer d) {
                     auto* zoom = static_cast<Zoom*>(d);
                     const int dir = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(a), "zoom-direction")) - 2;
                     const double now = webkit_web_view_get_zoom_level(zoom->view);
                     const double next = dir == 0 ? 1.0 : zoom_step(now, dir);
                     webkit_web_view_set_zoom_level(zoom->view, next);
                     save_zoom(*zoom, next);
                   }),
                   z);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_object_unref(action);
  std::vector<const gchar*> list(accels);
  list.push_back(nullptr);
  const std::string detailed = std::string("app.") + name;
  gtk_application_set_accels_for_action(app, detailed.c_str(), list.data());
}

// ---- links ------------------------------------------------------------------------------


void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The links of one view's page: whether the page listens for them, and those waiting until it
// does. The page's module installs its listener some time after the document has started to
// load, at times after WebKit has reported the load finished, so only the page's own word
// counts. A new load (a reload) makes the page say it again; while a load is under way, links
// wait for its end or for the new page's word.
struct LinkInbox {
  bool listening = false;
  std::vector<std::string> waiting;  // scripts, in the order the links came
};

void flush_links(WebKitWebView* view, LinkInbox& inbox) {
  for (const std::string& script : std::exchange(inbox.waiting, {})) run_script(view, script);
}

LinkInbox& link_inbox(WebKitWebView* view) {
  constexpr const char kKey[] = "tessel-link-inbox";
  if (auto* inbox = static_cast<LinkInbox*>(g_object_get_data(G_OBJECT(view), kKey))) return *inbox;
  auto* inbox = new LinkInbox;
  g_object_set_data_full(G_OBJECT(view), kKey, inbox, [](gpointer p) { delete static_cast<LinkInbox*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer d) {
                     auto* in = static_cast<LinkInbox*>(d);
                     if (event == WEBKIT_LOAD_STARTED) in->listening = false;
                     if (event == WEBKIT_LOAD_FINISHED && in->listening) flush_links(v, *in);
                   }),
                   inbox);
  return *inbox;
}

void page_listens(WebKitWebView* view) {
  LinkInbox& inbox = link_inbox(view);
  inbox.listening = true;
  flush_links(view, inbox);
}

}  // namespace

double zoom_step(double level, int direction) {
  // The step nearest to `level`, then `direction` steps on, within the list.
  std::size_t i = 0;
  for (std::size_t k = 1; k < kZoomSteps.size(); ++k) {
    if (std::fabs(kZoomSteps[k] - level) < std::fabs(kZoomSteps[i] - level)) i = k;
  }
  const long j = std::clamp<long>(static_cast<long>(i) + direction, 0, static_cast<long>(kZoomSteps.size()) - 1);
  return kZoomSteps[static_cast<std::size_t>(j)];
}

std::shared_ptr<platform::DesktopPresence> make_desktop_presence(const std::string& bundle_id,
                                                                 const std::string& product_name, WebKitWebView* view,
                                                                 WindowHooks hooks, bool hidden_start,
                                                                 platform::NoticePauses* pauses) {
  auto p = std::make_shared<Presence>(bundle_id, product_name, view, std::move(hooks), hidden_start, pauses);
  p->start();
  return p;
}

void install_zoom(GtkApplication* app, WebKitWebView* view, const std::filesystem::path& config_dir) {
  auto* z = new Zoom{view, config_dir.empty() ? std::string() : (config_dir / "view.ini").string()};
  g_object_set_data_full(G_OBJECT(view), "tessel-zoom", z, [](gpointer p) { delete static_cast<Zoom*>(p); });
  if (!z->file.empty()) webkit_web_view_set_zoom_level(view, load_zoom(z->file));
  add_zoom_action(app, z, "zoom-in", 1, {"<Primary>equal", "<Primary>plus", "<Primary>KP_Add"});
  add_zoom_action(app, z, "zoom-out", -1, {"<Primary>minus", "<Primary>KP_Subtract"});
  add_zoom_action(app, z, "zoom-reset", 0, {"<Primary>0", "<Primary>KP_0"});
}

void deliver_app_link(WebKitWebView* view, const std::optional<platform::AppLink>& link) {
  LinkInbox& inbox = link_inbox(view);
  inbox.waiting.push_back(platform::app_link_script(link));
  if (inbox.listening && !webkit_web_view_is_loading(view)) flush_links(view, inbox);
}

// ---- the window's place ------------------------------------------------------------------

namespace {

// Wait this long after the last move or resize before writing: a drag moves the window for
// every pixel.
constexpr guint kPlaceQuietMs = 500;
constexpr char kPlacerKey[] = "tessel-window-place";

bool wayland_window(GtkWindow* window) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
  (void)window;
  return false;
#endif
}

struct Placer {
  GtkWindow* window;
  std::filesystem::path file;
  platform::WindowPlace place;  // the place last seen (its rect: when last not maximised)
  std::string written;          // the file's text as last written or read
  guint timer = 0;
};

// Reads the window's place now: the size and position only while it is neither maximised nor
// full screen (they are what it goes back to), the maximised state always.
void look_at_window(Placer& p) {
  GtkWidget* widget = GTK_WIDGET(p.window);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (surface == nullptr || !gtk_widget_get_visible(widget)) return;
  const GdkWindowState state = gdk_window_get_state(surface);
  if (state & GDK_WINDOW_STATE_ICONIFIED) return;
  p.place.maximised = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return;
  gtk_window_get_size(p.window, &p.place.rect.width, &p.place.rect.height);
  // Wayland gives a window no position of its own (the compositor places it): only the size and
  // the maximised state are kept and restored there.
  p.place.has_position = !wayland_window(p.window);
  if (p.place.has_position) gtk_window_get_position(p.window, &p.place.rect.x, &p.place.rect.y);
}

void write_place(Placer& p) {
  if (p.timer != 0) {
    g_source_remove(p.timer);
    p.timer = 0;
  }
  look_at_window(p);
  if (p.place.rect.width <= 0 || p.place.rect.height <= 0) return;
  const std::string text = platform::place_to_stored(p.place).dump() + "\n";
  if (text == p.written) return;
  if (!platform::write_whole_file(p.file, text)) p.written = text;
}

gboolean on_place_changed(GtkWidget*, GdkEvent*, gpointer data) {
  auto* p = static_cast<Placer*>(data);
  if (p->timer != 0) g_source_remove(p->timer);
  p->timer = g_timeout_add(kPlaceQuietMs, +[](gpointer d) -> gboolean {
    auto* placer = static_cast<Placer*>(d);
    placer->timer = 0;
    write_place(*placer);
    return G_SOURCE_REMOVE;
  }, p);
  return FALSE;  // the window handles the event as always
}

// The work areas of the monitors there are now, and which is the primary one.
std::vector<platform::Rect> work_areas(GdkDisplay* display, std::size_t& primary) {
  std::vector<platform::Rect> areas;
  primary = 0;
  GdkMonitor* main = gdk_display_get_primary_monitor(display);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    if (monitor == main) primary = areas.size();
    areas.push_back({r.x, r.y, r.width, r.height});
  }
  return areas;
}

}  // namespace

void keep_window_place(GtkWindow* window, const std::filesystem::path& config_dir) {
  if (config_dir.empty()) return;
  auto* p = new Placer{window, config_dir / "window.json", {}, {}, 0};
  g_object_set_data_full(G_OBJECT(window), kPlacerKey, p, [](gpointer d) {
    auto* placer = static_cast<Placer*>(d);
    if (placer->timer != 0) g_source_remove(placer->timer);
    delete placer;
  });
  std::ifstream in(p->file, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  if (auto saved = platform::place_from_stored(json::parse(text.str(), nullptr, false))) {
    std::size_t primary = 0;
    const auto areas = work_areas(gtk_widget_get_display(GTK_WIDGET(window)), primary);
    const platform::WindowPlace place = platform::clamp_place(*saved, areas, primary);
    p->place = place;
    p->written = text.str();
    gtk_window_set_default_size(window, place.rect.width, place.rect.height);
    if (place.has_position && !wayland_window(window)) gtk_window_move(window, place.rect.x, place.rect.y);
    if (place.maximised) gtk_window_maximize(window);
  }
  g_signal_connect(window, "configure-event", G_CALLBACK(on_place_changed), p);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_place_changed), p);
}

void flush_window_place(GtkWindow* window) {
  if (auto* p = static_cast<Placer*>(g_object_get_data(G_OBJECT(window), kPlacerKey)); p && p->timer != 0)
    write_place(*p);
}

}  // namespace tessel::gtk
