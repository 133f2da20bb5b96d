"""Quarnel's start-up against a bare tray application: how long until the tray item is registered (and, for
Quarnel, its loopback port is bound), and the resident memory once it has idled for a while.

    start_up_benchmarks.py [--quarnel PATH [--quarnel PATH]] [--bare PATH] [--runs 7] [--idle 10]

Each run starts every program on a virtual display and a session bus of its own (Xvfb, dbus-run-session), with
an unlocked Secret Service and a StatusNotifierWatcher (IntegrationTests/peers/tray_watcher.py) on that bus, in a
private XDG home. The clock starts just before the program is started and stops when the watcher receives the
item's registration and, for Quarnel, when a listening TCP socket of the process shows in the kernel's socket
diagnostics, looked at every millisecond (a look takes about 0.1 ms; reading /proc/<pid>/net/tcp instead took over
2 ms, which delayed both the port's and the tray item's moment for Quarnel alone).
VmRSS (/proc/<pid>/status) and the private dirty memory (Private_Dirty, /proc/<pid>/smaps_rollup: what the process
alone has written, shared libraries' clean pages left out) are read once the program has been ready for the idle
time. Quarnel starts twice in the same home: the first start finds an empty home, the second the one the first left.
The programs take turns within each run, the first of them alternating from run to run, so a change in the machine's
load falls on all of them: each of Quarnel's rows is printed with its ratios to the bare application's row of the
same run, and the medians of the rows and of the ratios at the end. The bare application starts twice as well, the
second time right after the first has ended: a start that follows another program's end on the same display and bus
is slower in Qt's own set-up (QApplication's constructor) whatever the program, so Quarnel's second start is also
given as a ratio to the bare application's second start. Given two Quarnel executables (A, then B), each run
starts both, and B's ready times are also printed as ratios to A's of the same run, for a change measured against
the build before it.
"""

import argparse
import json
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PEERS = pathlib.Path(__file__).resolve().parents[2] / "IntegrationTests" / "peers"
VIRTUAL_DISPLAY = PEERS.parent / "Support" / "with-virtual-display"
POLL_MILLISECONDS = 1


def kib_field(path, name):
    for line in pathlib.Path(path).read_text().splitlines():
        if line.startswith(name + ":"):
            return int(line.split()[1])
    raise RuntimeError("no %s in %s" % (name, path))


def resident_kib(pid):
    return kib_field("/proc/%d/status" % pid, "VmRSS")


def private_dirty_kib(pid):
    return kib_field("/proc/%d/smaps_rollup" % pid, "Private_Dirty")


class Start:
    """One start of a program, its times in milliseconds after the moment just before it was started."""

    def __init__(self, row, command, environment, wants_port):
        self.row, self.wants_port = row, wants_port
        self.tray_ms = self.port_ms = self.port = self.rss_kib = self.private_dirty_kib = self.error = None
        self.finished = False
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def elapsed_ms(self):
        return (time.monotonic() - self.started) * 1000

    def ready(self):
        return self.tray_ms is not None and (not self.wants_port or self.port_ms is not None)

    def result(self):
        ready_ms = max(self.tray_ms, self.port_ms or 0)
        return {"row": self.row, "tray_ms": self.tray_ms, "port_ms": self.port_ms, "port": self.port,
                "ready_ms": ready_ms, "rss_kib": self.rss_kib, "private_dirty_kib": self.private_dirty_kib}

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def measure(kind, label, program, idle, timeout):
    """Inside a private display and session bus: the starts of one program, one JSON line each."""
    sys.path.insert(0, str(PEERS))
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib
    from desktop_session import listening_ports, private_home_environment, unlock_secret_service
    from tray_watcher import WATCHER, Watcher

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    current = {}

    def on_item(name, path):
        start = current.get("start")
        if start is not None and not start.finished and start.tray_ms is None:
            start.tray_ms = start.elapsed_ms()
        return False

    Watcher(dbus.service.BusName(WATCHER, bus), on_item)

    rows = [BARE_FIRST, BARE_SECOND] if kind == "bare" else [label + ", first start", label + ", second start"]
    with tempfile.TemporaryDirectory() as home:
        environment = private_home_environment(home)
        # Both programs meet the same session, the one Quarnel needs.
        unlock_secret_service(environment, "quarnel-benchmark")
        for row in rows:
            loop = GLib.MainLoop()
            start = Start(row, [program], environment, wants_port=kind == "quarnel")
            current["start"] = start

            def finish(error=None, start=start, loop=loop):
                start.error = start.error or error
                start.finished = True
                loop.quit()
                return False

            def read_memory(start=start):
                if start.finished:
                    return False
                try:
                    start.rss_kib = resident_kib(start.process.pid)
                    start.private_dirty_kib = private_dirty_kib(start.process.pid)
                except (OSError, RuntimeError):
                    start.rss_kib = None
                if start.process.poll() is not None:
                    return finish("ended with %d while idle" % start.process.returncode)
                return finish(None if start.rss_kib is not None else "no memory reading")

            def poll(start=start):
                if start.finished:
                    return False
                if start.process.poll() is not None:
                    return finish("ended with %d before it was ready" % start.process.returncode)
                if start.wants_port and start.port_ms is None:
                    ports = listening_ports(start.process.pid)
                    if ports:
                        start.port_ms, start.port = start.elapsed_ms(), min(ports)
                if start.ready():
                    GLib.timeout_add(int(idle * 1000), read_memory)
                    return False
                return True

            def give_up(start=start):
                if not start.finished and not start.ready():
                    finish("not ready within %g s" % timeout)
                return False

            GLib.timeout_add(POLL_MILLISECONDS, poll)
            GLib.timeout_add(int(timeout * 1000), give_up)
            loop.run()
            start.stop()
            if start.error:
                raise SystemExit("%s: %s" % (row, start.error))
            print(json.dumps(start.result()), flush=True)


def load_average():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


BARE_FIRST = "bare tray application"
BARE_SECOND = "bare, second start"

# What each of Quarnel's rows is compared with in the bare application's row of the same run.
MEASURES = (("ready_ms", "ready"), ("rss_kib", "RSS"), ("private_dirty_kib", "private dirty"))


def ratios(result, bare):
    return {key: result[key] / bare[key] for key, _ in MEASURES if bare.get(key)}


def run_all(programs, runs, idle, timeout):
    """programs: (kind, label, path) each; the bare application's label is its kind."""
    print("%d processors; load average %s" % (os.cpu_count(), load_average()), flush=True)
    results = {}
    pair_ratios = {}
    labels = [label for kind, label, _ in programs if kind == "quarnel"]
    a_b_ratios = {}
    second_start_ratios = {}
    for run in range(1, runs + 1):
        # Alternate which program starts first, so that neither always meets the machine as the other left it.
        ordered = programs if run % 2 else programs[::-1]
        run_results = []
        for kind, label, program in ordered:
            command = [str(VIRTUAL_DISPLAY), "dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                       "--measure", kind, program, "--label", label, "--idle", str(idle), "--timeout", str(timeout)]
            done = subprocess.run(command, capture_output=True, text=True, timeout=2 * (idle + timeout) + 120)
            if done.returncode != 0:
                raise SystemExit("run %d of %s failed (%d): %s" % (run, kind, done.returncode, done.stderr.strip()))
            run_results += [(kind, json.loads(line)) for line in done.stdout.splitlines() if line.startswith("{")]
        bare = next((result for _, result in run_results if result["row"] == BARE_FIRST), None)
        bare_second = next((result for _, result in run_results if result["row"] == BARE_SECOND), None)
        collect_a_b_ratios(run_results, labels, a_b_ratios)
        for kind, result in sorted(run_results, key=lambda entry: entry[0] != "bare"):
            results.setdefault(result["row"], []).append(result)
            compared = ""
            if kind != "bare" and bare is not None:
                pair = ratios(result, bare)
                pair_ratios.setdefault(result["row"], []).append(pair)
                compared = "  ×bare: " + " ".join("%s %.2f" % (label, pair[key]) for key, label in MEASURES
                                                  if key in pair)
                if result["row"].endswith("second start") and bare_second is not None:
                    ratio = result["ready_ms"] / bare_second["ready_ms"]
                    second_start_ratios.setdefault(result["row"], []).append(ratio)
                    compared += "  ×bare's second start: ready %.2f" % ratio
            print("run %d  %-24s tray %7.1f ms  port %s  RSS %6.1f MiB  private dirty %5.1f MiB%s" % (
                run, result["row"], result["tray_ms"],
                "-" if result["port_ms"] is None else "%7.1f ms (%d)" % (result["port_ms"], result["port"]),
                result["rss_kib"] / 1024, result["private_dirty_kib"] / 1024, compared), flush=True)
    print("load average %s" % load_average())
    print("medians of %d runs, idle RSS after %g s" % (runs, idle))
    print("%-24s %10s %11s %10s %13s %14s" % ("", "tray item", "port bound", "ready", "idle RSS", "private dirty"))
    for row, rows in results.items():
        def median(key):
            return statistics.median(result[key] for result in rows)
        port = "-" if rows[0]["port_ms"] is None else "%.1f ms" % median("port_ms")
        print("%-24s %10s %11s %10s %13s %14s" % (row, "%.1f ms" % median("tray_ms"), port, "%.1f ms" % median("ready_ms"),
                                                  "%.1f MiB" % (median("rss_kib") / 1024),
                                                  "%.1f MiB" % (median("private_dirty_kib") / 1024)))
    if pair_ratios:
        print("medians of the ratios to the bare application in the same run")
        print("%-24s %10s %13s %14s" % ("", "ready", "idle RSS", "private dirty"))
        for row, pairs in pair_ratios.items():
            print("%-24s %10s %13s %14s" % ((row,) + tuple(
                "%.2f×" % statistics.median(pair[key] for pair in pairs) for key, _ in MEASURES)))
    if second_start_ratios:
        print("medians of the second starts' ready ratios to the bare application's second start in the same run")
        for row, ratios_of_row in second_start_ratios.items():
            print("%-24s %10s" % (row, "%.2f×" % statistics.median(ratios_of_row)))
    if a_b_ratios:
        print("medians of B's ready time to A's in the same run")
        for start, ratios_of_start in a_b_ratios.items():
            print("%-24s %10s  (each run: %s)" % (start, "%.2f×" % statistics.median(ratios_of_start),
                                                   " ".join("%.2f" % ratio for ratio in ratios_of_start)))


def collect_a_b_ratios(run_results, labels, a_b_ratios):
    """With two Quarnel executables, B's ready time to A's for each start of the run."""
    if len(labels) != 2:
        return
    by_row = {result["row"]: result for kind, result in run_results if kind == "quarnel"}
    for start in ("first start", "second start"):
        a, b = by_row.get("%s, %s" % (labels[0], start)), by_row.get("%s, %s" % (labels[1], start))
        if a and b and a["ready_ms"]:
            a_b_ratios.setdefault(start, []).append(b["ready_ms"] / a["ready_ms"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quarnel", action="append", default=[],
                        help="the quarnel executable; twice to compare two builds (A, then B)")
    parser.add_argument("--bare", help="the bare tray application")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle", type=float, default=10, help="seconds between ready and the memory reading")
    parser.add_argument("--timeout", type=float, default=60, help="seconds a start may take to be ready")
    parser.add_argument("--measure", nargs=2, metavar=("KIND", "PROGRAM"), help=argparse.SUPPRESS)
    parser.add_argument("--label", default="quarnel", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.measure:
        kind, program = arguments.measure
        if kind not in ("bare", "quarnel"):
            parser.error("unknown kind " + kind)
        measure(kind, arguments.label, program, arguments.idle, arguments.timeout)
        return
    if len(arguments.quarnel) > 2:
        parser.error("name at most two quarnel executables")
    programs = [("bare", "bare", arguments.bare)] if arguments.bare else []
    if len(arguments.quarnel) == 1:
        programs.append(("quarnel", "quarnel", arguments.quarnel[0]))
    else:
        programs += [("quarnel", "quarnel " + name, path) for name, path in zip("AB", arguments.quarnel)]
    if not programs or arguments.runs < 1:
        parser.error("name at least one program and at least one run")
    # A program linked or copied moments ago has its pages dirty in the page cache until the kernel writes them
    # back, and smaps counts a mapped dirty page as the process's private dirty memory: the freshest build would
    # carry its whole executable there.
    os.sync()
    run_all(programs, arguments.runs, arguments.idle, arguments.timeout)


if __name__ == "__main__":
    main()
