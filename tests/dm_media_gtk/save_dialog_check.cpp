// The GTK save dialog adapter in a real GTK main loop: asked from a worker thread, shown on
// the main thread with the proposed name, answered by cancel and by a chosen file, and fitted
// to the screen when the size GTK remembers is larger. Run under a display (xvfb-run); exits 0
// when every check holds.
#include "dm_media/gtk/media_gtk.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

struct Step {
  int response;            // what the user does in the dialog
  std::string folder;      // chosen folder (accept only)
  std::string asked_name;  // the name the dialog must propose
  std::string seen_name;   // what it proposed
  bool shown = false;
  int ticks = 0;           // since the dialog was found
  int width = 0;           // the dialog's size on the screen, once shown
  int height = 0;
};

Step* g_step = nullptr;

// Plays the user: finds the file chooser among the toplevel windows and answers it.
gboolean answer_dialog(gpointer) {
  if (g_step == nullptr || g_step->shown) return G_SOURCE_CONTINUE;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    auto* chooser = GTK_FILE_CHOOSER(w->data);
    if (g_step->ticks++ == 0) {
      char* name = gtk_file_chooser_get_current_name(chooser);
      g_step->seen_name = name != nullptr ? name : "";
      g_free(name);
      // Changing the folder completes asynchronously; the chooser refuses to accept until then.
      if (g_step->response == GTK_RESPONSE_ACCEPT) gtk_file_chooser_set_current_folder(chooser, g_step->folder.c_str());
    } else if (g_step->ticks == 5) {
      gtk_window_get_size(GTK_WINDOW(w->data), &g_step->width, &g_step->height);
    } else if (g_step->ticks == 10) {
      g_step->shown = true;
      gtk_dialog_response(GTK_DIALOG(w->data), g_step->response);
    }
    break;
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

struct Asked {
  std::optional<std::string> answer;
  bool threw = false;
};

// Asks from a worker thread while the main loop runs; returns what ask() gave.
Asked ask_off_main(tessel::dm_media::SaveDialog& dialog, const std::string& name) {
  Asked out;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread worker([&] {
    try {
      out.answer = dialog.ask(name);
    } catch (...) {
      out.threw = true;
    }
    g_main_context_invoke(nullptr, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  return out;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  return 1;
}

// The work area of the display's first monitor.
GdkRectangle screen_area() {
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
  return area;
}

int main_checks() {
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(parent);
  auto dialog = tessel::dm_media::make_gtk_save_dialog(GTK_WINDOW(parent));
  g_timeout_add(50, answer_dialog, nullptr);

  // Asking on the main thread would wait for itself: it fails instead.
  bool threw = false;
  try {
    dialog->ask("x.m4a");
  } catch (...) {
    threw = true;
  }
  if (!threw) return fail("ask on the main thread did not fail");

  const std::string dir = (std::filesystem::temp_directory_path() / ("tessel-dialog-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);

  Step cancel{GTK_RESPONSE_CANCEL, "", "음성 메모.m4a"};
  g_step = &cancel;
  Asked a = ask_off_main(*dialog, cancel.asked_name);
  if (a.threw || a.answer) return fail("cancel did not answer nothing");
  if (cancel.seen_name != cancel.asked_name) return fail("proposed name was " + cancel.seen_name);

  Step accept{GTK_RESPONSE_ACCEPT, dir, "ボイス.m4a"};
  g_step = &accept;
  a = ask_off_main(*dialog, accept.asked_name);
  if (a.threw || !a.answer) return fail("accept gave no path");
  if (*a.answer != dir + "/ボイス.m4a") return fail("accept gave " + *a.answer);

  // GTK's own size for the chooser (from the font, or remembered from a larger screen) is
  // taller than a 1280x800 screen: the dialog still fits this one, buttons and all.
  const GdkRectangle area = screen_area();
  GSettings* chooser_settings = g_settings_new("org.gtk.Settings.FileChooser");
  g_settings_set(chooser_settings, "window-size", "(ii)", area.width + 2000, area.height + 2000);
  Step big{GTK_RESPONSE_CANCEL, "", "big.m4a"};
  g_step = &big;
  a = ask_off_main(*dialog, big.asked_name);
  g_object_unref(chooser_settings);
  if (a.threw || a.answer || !big.shown) return fail("dialog with a remembered size");
  if (big.height <= 0 || big.height > area.height || big.width > area.width)
    return fail("dialog of " + std::to_string(big.width) + "x" + std::to_string(big.height) + " on a work area of " +
                std::to_string(area.width) + "x" + std::to_string(area.height));

  // The parent may go away; the dialog is then shown without one.
  gtk_widget_destroy(parent);
  Step orphan{GTK_RESPONSE_CANCEL, "", "n.m4a"};
  g_step = &orphan;
  a = ask_off_main(*dialog, orphan.asked_name);
  if (a.threw || a.answer || !orphan.shown) return fail("dialog without its parent");

  std::filesystem::remove_all(dir);
  std::printf("save dialog: ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // GTK remembers the chooser's size in GSettings: kept in memory here, never in the user's.
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  gtk_init(&argc, &argv);
  return main_checks();
}
