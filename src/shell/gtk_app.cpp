// The application: single-instance guard, the one window "main" with its web view, the page's
// permissions and navigation rules, and the event loop.
#include "shell/app.h"
#include "shell/gtk_desktop.h"
#include "shell/gtk_shell.h"

#include "dm_media/gtk/media_gtk.h"

#include "core/instance.h"
#include "shell/launch.h"

#include <glib-unix.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>
#include <unistd.h>

namespace tessel {

namespace {

constexpr int kConfigFailure = 101;
constexpr int kWidth = 1040;
constexpr int kHeight = 720;
constexpr const char kWindowName[] = "main";

// Everything the running app holds. Created once and never destroyed: the process ends
// straight after the event loop, without waiting for command tasks that may never finish.
struct Shell {
  std::unique_ptr<CommandHost> host;
  gtk::PageSetup page;
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool start_hidden = false;  // --hidden: the first window stays hidden (tray only)
};

// ---- window -----------------------------------------------------------------------------

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;  // the close is vetoed: the process and the page keep running
}

// The window's icon is the desktop entry's (the theme icon named by the bundle id), so the
// window manager shows and groups them as one. An installed copy finds it in <prefix>/share
// beside <prefix>/bin, which for a portable folder or the build tree is not a theme folder of
// the desktop: that one is added to the search path.
void use_app_icon(const Config& config) {
  std::error_code ec;
  const std::filesystem::path icons = config.exe_path.parent_path().parent_path() / "share" / "icons";
  if (!config.exe_path.empty() && std::filesystem::is_directory(icons, ec))
    gtk_icon_theme_prepend_search_path(gtk_icon_theme_get_default(), icons.c_str());
  gtk_window_set_default_icon_name(config.bundle_id.c_str());
}

// On Wayland the compositor finds the window's desktop entry (its icon, name and grouping) by
// the window's application id, which must be the entry's name, the bundle id; GTK would send the
// program name. Set each time the window is shown: hiding it ends its Wayland toplevel. (On X11
// the entry's StartupWMClass names the window's class, "tessel".)
void on_window_map(GtkWidget* window, gpointer data) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkWindow* surface = gtk_widget_get_window(window);
  if (GDK_IS_WAYLAND_WINDOW(surface)) {
    const auto* shell = static_cast<const Shell*>(data);
    gdk_wayland_window_set_application_id(surface, shell->host->config().bundle_id.c_str());
  }
#else
  (void)window;
  (void)data;
#endif
}

void create_window(Shell& shell) {
  const Config& config = shell.host->config();
  bridge::ShellOps ops{
      [&shell](const std::string& title) { gtk_window_set_title(shell.window, title.c_str()); },
      [&shell] { gtk::present_window(shell.window); },
  };
  GtkWidget* view = GTK_WIDGET(gtk::create_web_view(config, shell.host->table(),
                                                       schemes::app_schemes(*shell.host, shell.page.csp), shell.page,
                                                       std::move(ops)));

  shell.view = WEBKIT_WEB_VIEW(view);
  gtk::install_zoom(shell.app, shell.view, config.config_dir);
  gtk::WindowHooks hooks{
      [&shell] { gtk::present_window(shell.window); },
      [&shell] {
        if (gtk_widget_get_visible(GTK_WIDGET(shell.window)) && gtk_window_is_active(shell.window)) {
          gtk_widget_hide(GTK_WIDGET(shell.window));
        } else {
          gtk::present_window(shell.window);
        }
      },
      [&shell] { g_application_quit(G_APPLICATION(shell.app)); },
      [&shell] {
        if (gtk_widget_get_visible(GTK_WIDGET(shell.window))) return;  // shown meanwhile (a launch, a link)
        gtk_window_iconify(shell.window);
        gtk_widget_show_all(GTK_WIDGET(shell.window));
      },
  };
  shell.host->registry().put<platform::DesktopPresence>(gtk::make_desktop_presence(
      config.bundle_id, config.product_name, shell.view, std::move(hooks), shell.start_hidden,
      shell.host->registry().find<platform::NoticePauses>()));

  GtkWidget* window = gtk_application_window_new(shell.app);
  shell.window = GTK_WINDOW(window);
  gtk_widget_set_name(window, kWindowName);
  gtk_window_set_role(shell.window, kWindowName);
  gtk_window_set_title(shell.window, config.product_name.c_str());
  gtk_window_set_icon_name(shell.window, config.bundle_id.c_str());
  gtk_window_set_default_size(shell.window, kWidth, kHeight);
  // The size, position and maximised state it was left with, whether it is shown now or later.
  gtk::keep_window_place(shell.window, config.config_dir);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &shell);
  g_signal_connect_after(window, "map", G_CALLBACK(on_window_map), &shell);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Native code (saving a message attachment) asks where to save through this dialog.
  shell.host->registry().put<dm_media::SaveDialog>(dm_media::make_gtk_save_dialog(shell.window));

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page::kStartUrl);  // once per process
  if (shell.start_hidden) {
    // The page runs; the window waits for the tray or a launch, or is shown (minimised) once the
    // presence finds no tray to open it from.
    gtk_widget_show_all(view);
  } else {
    gtk_widget_show_all(window);
  }
}

// First launch: build the window. Later activations (a second launch forwarded by the
// single-instance guard, the desktop's activate request) bring the same window back.
void on_activate(GtkApplication*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window == nullptr) {
    use_app_icon(shell->host->config());
    create_window(*shell);
  } else {
    gtk::present_window(shell->window);
  }
}

// A link of the app's scheme (the desktop's open request, a second launch with the link):
// the window comes forward and the page is told where to go, or that the link was not
// understood. Nothing else is ever done for a link.
void on_open(GApplication*, GFile** files, gint n_files, const gchar*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window == nullptr) create_window(*shell);
  gtk::present_window(shell->window);
  for (gint i = 0; i < n_files; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    gtk::deliver_app_link(shell->view, platform::parse_app_link(uri ? uri : ""));
    g_free(uri);
  }
}

// --hidden: the first instance starts without showing its window; a running instance is left
// as it is (a start at login must not pop up a window already open).
gint on_local_options(GApplication* app, GVariantDict* options, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (g_variant_dict_contains(options, "hidden")) {
    if (g_application_get_is_remote(app)) return 0;
    shell->start_hidden = true;
  }
  return -1;  // go on
}

void add_actions(Shell& shell) {
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer app) {
                     g_application_quit(G_APPLICATION(app));
                   }),
                   shell.app);
  g_action_map_add_action(G_ACTION_MAP(shell.app), G_ACTION(quit));
  g_object_unref(quit);
  const gchar* quit_accels[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(shell.app, "app.quit", quit_accels);

  GSimpleAction* close = g_simple_action_new("close-window", nullptr);
  g_signal_connect(close, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer d) {
                     auto* s = static_cast<Shell*>(d);
                     if (s->window) gtk_widget_hide(GTK_WIDGET(s->window));
                   }),
                   &shell);
  g_action_map_add_action(G_ACTION_MAP(shell.app), G_ACTION(close));
  g_object_unref(close);
  const gchar* close_accels[] = {"<Primary>w", nullptr};
  gtk_application_set_accels_for_action(shell.app, "app.close-window", close_accels);

  // The system's quit request.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(sig, +[](gpointer app) -> gboolean {
                        g_application_quit(G_APPLICATION(app));
                        return G_SOURCE_CONTINUE;
                      },
                      shell.app);
  }
}

// The single-instance guard needs the session bus. Without one the process starts as a
// normal first instance.
// Started by D-Bus activation (`service`), the process must own the name and wait for the
// desktop's activate request; it ends when it cannot. Either way it takes links to open.
GtkApplication* make_application(const std::string& id, bool service) {
  GtkApplication* app = gtk_application_new(
      id.c_str(), static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                                 (service ? G_APPLICATION_IS_SERVICE : G_APPLICATION_DEFAULT_FLAGS)));
  GError* error = nullptr;
  if (g_application_register(G_APPLICATION(app), nullptr, &error)) return app;
  if (service) {
    std::fprintf(stderr, "tessel: cannot register as the D-Bus service %s (%s)\n", id.c_str(),
                 error ? error->message : "unknown error");
    std::fflush(stderr);
    _exit(1);
  }
  std::fprintf(stderr, "tessel: single-instance guard unavailable (%s); starting on its own\n",
               error ? error->message : "unknown error");
  g_clear_error(&error);
  g_object_unref(app);
  return gtk_application_new(id.c_str(),
                             static_cast<GApplicationFlags>(G_APPLICATION_NON_UNIQUE | G_APPLICATION_HANDLES_OPEN));
}

}  // namespace

int run(int argc, char** argv) {
  Config config = config_from_build();
  const launch::Request request =
      launch::parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), config.product_name, config.version);
  if (request.kind == launch::Request::Kind::Print || request.kind == launch::Request::Kind::Refuse) {
    std::fputs(request.text.c_str(), request.kind == launch::Request::Kind::Print ? stdout : stderr);
    return request.status;
  }
  if (auto problem = config.problem()) {
    std::fprintf(stderr, "tessel: the configuration cannot be used: %s\n", problem->c_str());
    return kConfigFailure;
  }

  wait_for_replaced_instance();
  auto* shell = new Shell;  // lives until the process ends
  shell->page = gtk::PageSetup::for_config(config);
  const std::string id = config.bundle_id;
  shell->host = std::make_unique<CommandHost>(std::move(config));

  g_set_prgname("tessel");
  g_set_application_name(shell->host->config().product_name.c_str());
  shell->app = make_application(id, request.kind == launch::Request::Kind::Service);
  g_signal_connect(shell->app, "activate", G_CALLBACK(on_activate), shell);
  g_signal_connect(shell->app, "open", G_CALLBACK(on_open), shell);
  g_application_add_main_option(G_APPLICATION(shell->app), "hidden", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Start with the window hidden (in the tray)", nullptr);
  g_signal_connect(shell->app, "handle-local-options", G_CALLBACK(on_local_options), shell);
  GApplication* gapp = G_APPLICATION(shell->app);
  if (!g_application_get_is_registered(gapp)) {
    g_signal_connect_after(gapp, "startup", G_CALLBACK(+[](GApplication*, gpointer d) {
                             add_actions(*static_cast<Shell*>(d));
                           }),
                           shell);
  } else if (!g_application_get_is_remote(gapp)) {
    add_actions(*shell);
  }

  // A second launch asks the first to show itself, or hands it the links it was given. The
  // activation switch is already taken into account (the application is flagged as a service),
  // so it is not passed on: GLib would report it as an unknown option.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i == 0 || std::strcmp(argv[i], "--gapplication-service") != 0) rest.push_back(argv[i]);
  }
  rest.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(shell->app), static_cast<int>(rest.size() - 1), rest.data());
  if (shell->window != nullptr) gtk::flush_window_place(shell->window);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace tessel
