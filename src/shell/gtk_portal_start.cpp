// GTK's application start-up must not wait for the desktop portal to start.
//
// Where the session bus has no GNOME or Xfce session manager, GtkApplication's start-up falls
// back to the desktop portal's Inhibit interface, and asks for it with a synchronous proxy that
// starts the portal by D-Bus activation. The window cannot be made until that call returns, and a
// portal starts slowly wherever its desktop back-end cannot come up (a headless session, a bus
// whose activation environment lacks the display: the portal tries each back-end interface in
// turn), seconds on an idle machine. The app never inhibits the session, so it does not need
// the portal then: this definition of `g_dbus_proxy_new_sync`, which the program's own symbol
// table puts before GIO's, asks for that one proxy without starting the service. A portal that
// is already running is used as before; every other proxy is made unchanged.
//
// Linked into the app's executable only (not into a library), so that it takes effect for the
// program and nothing else.
#include <gio/gio.h>

#include <dlfcn.h>

#include <cstring>

namespace {

using ProxyNewSync = GDBusProxy* (*)(GDBusConnection*, GDBusProxyFlags, GDBusInterfaceInfo*, const gchar*,
                                     const gchar*, const gchar*, GCancellable*, GError**);

bool is_portal_inhibit(const gchar* name, const gchar* interface_name) {
  return name != nullptr && interface_name != nullptr && std::strcmp(name, "org.freedesktop.portal.Desktop") == 0 &&
         std::strcmp(interface_name, "org.freedesktop.portal.Inhibit") == 0;
}

}  // namespace

extern "C" GDBusProxy* g_dbus_proxy_new_sync(GDBusConnection* connection, GDBusProxyFlags flags,
                                            GDBusInterfaceInfo* info, const gchar* name, const gchar* object_path,
                                            const gchar* interface_name, GCancellable* cancellable, GError** error) {
  static const auto gio = reinterpret_cast<ProxyNewSync>(dlsym(RTLD_NEXT, "g_dbus_proxy_new_sync"));
  if (gio == nullptr) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "g_dbus_proxy_new_sync is not available");
    return nullptr;
  }
  if (is_portal_inhibit(name, interface_name))
    flags = static_cast<GDBusProxyFlags>(flags | G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START);
  return gio(connection, flags, info, name, object_path, interface_name, cancellable, error);
}
