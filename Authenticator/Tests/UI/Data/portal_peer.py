#!/usr/bin/python3
"""A desktop settings portal on a private session bus, for the colour-scheme tests.

Usage: portal_peer.py <socket path> <initial color-scheme value>

Starts dbus-daemon on unix:path=<socket path>, puts python-dbusmock's object
org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop on it with the
org.freedesktop.portal.Settings method Read answering the initial value for
("org.freedesktop.appearance", "color-scheme") (wrapped in two variants, as the
portal does), announces "READY 1" and runs until it is terminated. Tests flip the
setting through dbusmock's own EmitSignal.
"""
import os
import signal
import subprocess
import sys
import time

import dbus

SERVICE = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"


def main():
    socket_path, initial = sys.argv[1], int(sys.argv[2])
    address = "unix:path=" + socket_path
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=" + address],
                              stdout=subprocess.PIPE)
    children = [daemon]

    def stop(*_):
        for child in reversed(children):
            child.terminate()
            child.wait(timeout=5)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    daemon.stdout.readline()  # the bus is listening
    mock = subprocess.Popen([sys.executable, "-m", "dbusmock", SERVICE, PATH, SETTINGS],
                            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address), stdout=subprocess.DEVNULL)
    children.append(mock)
    bus = dbus.bus.BusConnection(address)
    deadline = time.monotonic() + 15
    while not bus.name_has_owner(SERVICE):
        if time.monotonic() > deadline:
            stop()
        time.sleep(0.05)
    portal = dbus.Interface(bus.get_object(SERVICE, PATH), "org.freedesktop.DBus.Mock")
    portal.AddMethod(SETTINGS, "Read", "ss", "v",
                     "import dbus.exceptions\n"
                     "if args[0] != 'org.freedesktop.appearance' or args[1] != 'color-scheme':\n"
                     "    raise dbus.exceptions.DBusException('not found', name='org.freedesktop.portal.Error.NotFound')\n"
                     f"ret = dbus.UInt32({initial}, variant_level=2)")
    print("READY 1", flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
