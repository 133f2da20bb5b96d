"""A StatusNotifierWatcher on the session bus, written from the freedesktop StatusNotifierItem and the
com.canonical.dbusmenu interfaces, as a tray host would run it.

    tray_watcher.py --label "Quit Quarnel" [--menu "<label>|-|..."] -- <program> [arguments...]

Registers org.kde.StatusNotifierWatcher, starts the program, and once an item registers prints
"REGISTERED <bus name> <object path>", reads the item's menu ("MENU <label>|<label>|..." with "-" for a separator),
sends a click to the entry with the given label ("CLICKED <label>") and waits for the program to end
("EXIT <code>"). Every wait is bounded; the exit status is 0 only when each step happened.
"""

import argparse
import subprocess
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
MENU_INTERFACE = "com.canonical.dbusmenu"
INTROSPECTION = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>"""


class Watcher(dbus.service.Object):
    def __init__(self, bus, on_item):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []
        self.on_item = on_item

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names either its object path (then the sender is its bus name) or its bus name.
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        self.items.append(name + path)
        self.StatusNotifierItemRegistered(name + path)
        GLib.idle_add(self.on_item, name, path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    # Qt reads the watcher's properties through its introspection data, which dbus-python leaves without them.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


def menu_entries(layout):
    """The top-level entries of a GetLayout answer: (id, label or "-" for a separator)."""
    _, (_, _, children) = layout
    entries = []
    for child in children:
        identifier, properties, _ = child
        if properties.get("type") == "separator":
            entries.append((int(identifier), "-"))
        else:
            entries.append((int(identifier), str(properties.get("label", "")).replace("_", "")))
    return entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--label", required=True)
    parser.add_argument("--menu", help="the expected entries, as printed after MENU")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    arguments = parser.parse_args()
    command = arguments.command[1:] if arguments.command[:1] == ["--"] else arguments.command

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    outcome = {"clicked": False, "code": None, "menu": False}

    def on_item(name, path):
        print("REGISTERED", name, path, flush=True)
        item = bus.get_object(name, path)
        menu_path = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
        menu = dbus.Interface(bus.get_object(name, menu_path), MENU_INTERFACE)
        menu.AboutToShow(0)
        entries = menu_entries(menu.GetLayout(0, -1, []))
        printed = "|".join(label for _, label in entries)
        print("MENU", printed, flush=True)
        outcome["menu"] = arguments.menu is None or printed == arguments.menu
        for identifier, label in entries:
            if label == arguments.label:
                menu.Event(identifier, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0))
                outcome["clicked"] = True
                print("CLICKED", label, flush=True)
        return False

    Watcher(dbus.service.BusName(WATCHER, bus), on_item)
    process = subprocess.Popen(command)

    def poll():
        code = process.poll()
        if code is not None:
            outcome["code"] = code
            loop.quit()
            return False
        return True

    GLib.timeout_add(100, poll)
    GLib.timeout_add(int(arguments.timeout * 1000), loop.quit)
    loop.run()
    if outcome["code"] is None:
        process.kill()
        process.wait()
        print("TIMEOUT", flush=True)
        return 1
    print("EXIT", outcome["code"], flush=True)
    return 0 if outcome["clicked"] and outcome["menu"] and outcome["code"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
