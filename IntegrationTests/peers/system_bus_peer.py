#!/usr/bin/python3
"""A private system bus with logind, polkit and a fingerprint daemon, for the user-presence and lid tests.

Usage: system_bus_peer.py <socket path> [--without logind|polkit|fprintd ...] [--delay seconds]

Starts dbus-daemon on unix:path=<socket path> as a system bus that lets everyone talk to everyone, and on it:
- python-dbusmock's "logind" template, with the Manager property LidClosed (false);
- python-dbusmock's "polkitd" template (every action refused until the test allows some);
- a fingerprint daemon made with python-dbusmock from fprintd's documented D-Bus interface
  (net.reactivated.Fprint.Manager and one net.reactivated.Fprint.Device, "Virtual reader", with the finger
  "right-index-finger" enrolled, whose verification answers "verify-match").
With --delay, the fingerprint daemon's methods answer that many seconds late: a slow system-bus peer.
Then announces "READY 1" and runs until it is terminated.

Each service also has the interface com.velk.test.Control on its main object, through which a test changes
what the service answers:
- logind  SetLid(s): "closed", "open", "absent" (no LidClosed property) or "text" (LidClosed is a string);
- polkit  SetDismissed(): from now on CheckAuthorization answers "not authorized, dismissed";
- fprintd SetReader(b), SetFingers(as), SetVerifyResult(s) (the empty text: verification never answers),
          Claims() -> (i claims, i releases, i stops).
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

import dbus

CONTROL = "com.velk.test.Control"
MOCK = "org.freedesktop.DBus.Mock"

LOGIND = ("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager")
POLKIT = ("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
          "org.freedesktop.PolicyKit1.Authority")
FPRINT = ("net.reactivated.Fprint", "/net/reactivated/Fprint/Manager", "net.reactivated.Fprint.Manager")
DEVICE_PATH = "/net/reactivated/Fprint/Device/0"
DEVICE_IFACE = "net.reactivated.Fprint.Device"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# The fingerprint daemon's answers, kept on the manager object; the device's methods read them there.
FPRINT_STATE = "m = objects['/net/reactivated/Fprint/Manager']\n"
NO_DEVICE = ("raise dbus.exceptions.DBusException('No devices available', "
             "name='net.reactivated.Fprint.Error.NoSuchDevice')\n")


def wait_for_name(bus, name, deadline):
    while not bus.name_has_owner(name):
        if time.monotonic() > deadline:
            raise SystemExit(f"{name} did not appear on the bus")
        time.sleep(0.05)


def main():
    socket_path = sys.argv[1]
    without = set()
    delay = 0.0
    arguments = sys.argv[2:]
    while arguments:
        flag, value, arguments = arguments[0], arguments[1], arguments[2:]
        if flag == "--without":
            without.add(value)
        elif flag == "--delay":
            delay = float(value)
        else:
            raise SystemExit("unknown option " + flag)
    # Prefixed to the fingerprint daemon's method bodies.
    late = "import time\ntime.sleep(%r)\n" % delay if delay else ""

    folder = tempfile.mkdtemp(prefix="quarnel-system-bus-")
    config = os.path.join(folder, "system.conf")
    with open(config, "w", encoding="utf-8") as out:
        out.write(BUS_CONFIG.format(socket=socket_path))
    address = "unix:path=" + socket_path
    daemon = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config],
                              stdout=subprocess.PIPE)
    children = [daemon]

    def stop(*_):
        for child in reversed(children):
            child.terminate()
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                child.kill()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    daemon.stdout.readline()  # the bus is listening
    environment = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)

    def mock(*arguments):
        child = subprocess.Popen([sys.executable, "-m", "dbusmock", "--system", *arguments], env=environment,
                                 stdout=subprocess.DEVNULL)
        children.append(child)

    if "logind" not in without:
        mock("--template", "logind")
    if "polkit" not in without:
        mock("--template", "polkitd")
    if "fprintd" not in without:
        mock(*FPRINT)

    bus = dbus.bus.BusConnection(address)
    deadline = time.monotonic() + 20
    if "logind" not in without:
        wait_for_name(bus, LOGIND[0], deadline)
        logind = bus.get_object(LOGIND[0], LOGIND[1])
        logind.AddProperty(LOGIND[2], "LidClosed", dbus.Boolean(False), dbus_interface=MOCK)
        logind.AddMethod(CONTROL, "SetLid", "s", "",
                         "props = self.props['org.freedesktop.login1.Manager']\n"
                         "props.pop('LidClosed', None)\n"
                         "if args[0] == 'closed': props['LidClosed'] = dbus.Boolean(True)\n"
                         "if args[0] == 'open': props['LidClosed'] = dbus.Boolean(False)\n"
                         "if args[0] == 'text': props['LidClosed'] = dbus.String('yes')\n",
                         dbus_interface=MOCK)
    if "polkit" not in without:
        wait_for_name(bus, POLKIT[0], deadline)
        polkit = bus.get_object(POLKIT[0], POLKIT[1])
        polkit.AddMethod(CONTROL, "SetDismissed", "", "",
                         "self.AddMethod('org.freedesktop.PolicyKit1.Authority', 'CheckAuthorization',"
                         " '(sa{sv})sa{ss}us', '(bba{ss})',"
                         " 'ret = (False, False, {\"polkit.dismissed\": \"true\"})')\n",
                         dbus_interface=MOCK)
    if "fprintd" not in without:
        wait_for_name(bus, FPRINT[0], deadline)
        manager = bus.get_object(FPRINT[0], FPRINT[1])
        manager.AddMethods(CONTROL, [
            ("SetReader", "b", "", "self.reader = bool(args[0])"),
            ("SetFingers", "as", "", "self.fingers = [str(f) for f in args[0]]"),
            ("SetVerifyResult", "s", "", "self.verify_result = str(args[0])"),
            ("Claims", "", "(iii)", "ret = (self.claims, self.releases, self.stops)"),
        ], dbus_interface=MOCK)
        manager.AddMethods(FPRINT[2], [
            ("GetDevices", "", "ao", late + f"ret = ['{DEVICE_PATH}'] if self.reader else []"),
            ("GetDefaultDevice", "", "o", late + "if not self.reader:\n    " + NO_DEVICE + f"ret = '{DEVICE_PATH}'"),
        ], dbus_interface=MOCK)
        # The initial state, set through the control interface itself.
        control = dbus.Interface(manager, CONTROL)
        control.SetReader(True)
        control.SetFingers(["right-index-finger"])
        control.SetVerifyResult("verify-match")
        manager.AddMethod(CONTROL, "ResetCounts", "", "", "self.claims = self.releases = self.stops = 0",
                          dbus_interface=MOCK)
        control.ResetCounts()
        manager.AddObject(DEVICE_PATH, DEVICE_IFACE,
                          {"name": "Virtual reader", "num-enroll-stages": dbus.Int32(5), "scan-type": "press",
                           "finger-present": False, "finger-needed": False},
                          [
                              ("ListEnrolledFingers", "s", "as",
                               late + FPRINT_STATE +
                               "if not m.fingers:\n"
                               "    raise dbus.exceptions.DBusException('No enrolled prints',"
                               " name='net.reactivated.Fprint.Error.NoEnrolledPrints')\n"
                               "ret = m.fingers"),
                              ("Claim", "s", "", FPRINT_STATE + "m.claims += 1"),
                              ("Release", "", "", FPRINT_STATE + "m.releases += 1"),
                              ("VerifyStart", "s", "",
                               FPRINT_STATE +
                               "if m.verify_result:\n"
                               "    self.EmitSignal('net.reactivated.Fprint.Device', 'VerifyStatus', 'sb',"
                               " [m.verify_result, True])"),
                              ("VerifyStop", "", "", FPRINT_STATE + "m.stops += 1"),
                          ], dbus_interface=MOCK)

    print("READY 1", flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
