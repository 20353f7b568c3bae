#!/usr/bin/python3
"""A tray for tests, on the session bus: `sni.py watch FILE` owns the StatusNotifierItem watcher
name and appends "SENDER PATH" to FILE for each item that registers; `sni.py prop ITEM NAME`
prints a property of a registered item (ITEM = "SENDER PATH"); `sni.py menu ITEM` prints the
item's menu labels; `sni.py click ITEM LABEL` clicks the menu entry with that label."""
import sys

from gi.repository import Gio, GLib

WATCHER = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def watch(out):
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER)

    def call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            arg = params.unpack()[0]
            # An item names either its object path (on the caller's connection) or a bus name.
            item = f"{sender} {arg}" if arg.startswith("/") else f"{arg} /StatusNotifierItem"
            items.append(item)
            with open(out, "a") as f:
                f.write(item + "\n")
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
        invocation.return_value(None)

    def get(conn, sender, path, iface, prop):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[prop]

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], call, get, None)
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, None, None)
    GLib.MainLoop().run()


def proxy_call(item, iface, method, args, path=None):
    sender, obj = item.split(" ", 1)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    return bus.call_sync(sender, path or obj, iface, method, args, None, Gio.DBusCallFlags.NONE, 5000, None)


def prop(item, name):
    v = proxy_call(item, "org.freedesktop.DBus.Properties", "Get",
                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)))
    return v.unpack()[0]


def menu_entries(item):
    path = prop(item, "Menu")
    layout = proxy_call(item, "com.canonical.dbusmenu", "GetLayout",
                        GLib.Variant("(iias)", (0, -1, [])), path=path).unpack()[1]
    entries = []

    def walk(node):
        ident, props, children = node
        if "label" in props and props.get("visible", True):
            entries.append((ident, props["label"].replace("_", "")))
        for child in children:
            walk(child)

    walk(layout)
    return path, entries


def main():
    cmd = sys.argv[1]
    if cmd == "watch":
        watch(sys.argv[2])
    elif cmd == "prop":
        print(prop(sys.argv[2], sys.argv[3]))
    elif cmd == "menu":
        print("\n".join(label for _, label in menu_entries(sys.argv[2])[1]))
    elif cmd == "click":
        path, entries = menu_entries(sys.argv[2])
        ident = next(i for i, label in entries if label == sys.argv[3])
        proxy_call(sys.argv[2], "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)), path=path)
    else:
        sys.exit(f"unknown command {cmd}")


if __name__ == "__main__":
    main()
