"""The real application on a display: one Quarnel per user, links handed over by a second start and by the
desktop's own opener; a sign-in challenge from an org's page answered through the loopback port.

    running_application.py links <quarnel executable> <desktop entry>
    running_application.py challenge <quarnel executable> <enrolled-home holder>
    running_application.py screenshots <quarnel executable> <folder>
    running_application.py keychain <quarnel executable> <enrolled-home holder>
    running_application.py full-disk <quarnel executable> -
    running_application.py planted-runtime <quarnel executable> -
    running_application.py silent-keyring <quarnel executable> -
    running_application.py stall-check-self-test <quarnel executable> -

links: in a private XDG home it starts Quarnel, waits for its instance socket, starts Quarnel again with a link
(which must end with status 0), registers the desktop entry as the scheme's handler with xdg-mime and opens a second
link with xdg-open. The first Quarnel must log both hand-overs (by length) in its log file.

challenge: the holder enrols an account at the fake org in a private home and keeps both up; Quarnel runs in that
home trusting the org's certificate authority. curl sends the preflight a page's cross-origin POST needs to the
port Quarnel bound; then headless Chromium, from a page on another port, posts a challenge the org minted for that
account (user mediation NONE). The page must read 200 and the org must have checked the signed answer with PyJWT.
The peers are slow meanwhile: the org answers 2 s late (the application's downloads give up at 5 s, which a loaded
machine must not reach) and the fingerprint daemon on a system bus of the test's own 2 s late.

silent-keyring: in a private home whose session bus has a Secret Service that takes every call and never answers,
Quarnel starts and shows its window.

In challenge and silent-keyring a watchdog in Quarnel (QUARNEL_STALL_REPORT) measures the main thread's longest
stall of its own (the time out of its event loop's wait, less the time it waited for a processor meanwhile), which
must stay under a second, and of that the time it was blocked, which must stay under 250 ms (the peers wait 2 s and
more): the main thread never waits on the network, the disk, the system bus or the Secret Service. The figures are
printed.

stall-check-self-test: once Quarnel has settled, the watchdog's test-only hook blocks its main thread for 300 ms;
the stall check must fail on it.

screenshots: in a fresh private home with the appearance set to "LIGHT", then "DARK", Quarnel's only window shows
its first screen, at scale 1 and at QT_SCALE_FACTOR=2; each is captured with xwd once it has stopped changing and
saved as main-window-first-screen-light.png, -dark.png, -light@2x.png and -dark@2x.png in the folder. The dark one
must be the darker; at scale 2 the window has twice the pixels each way and is drawn at them (sharp), not
enlarged.

keychain: on a session bus that activates nothing (so the test alone starts and stops the Secret Service), the
holder enrols an account whose keychain keeps its master key in the Secret Service. Quarnel starts with no Secret
Service on the bus: it says it waits for the keychain, binds no port and does not set the device SDK up; the keyring
is then unlocked and Quarnel recovers within its 15-second re-check, binds its port and answers a challenge. It starts
again with the login keyring locked: the same waiting, no port. Each time the store files are byte for byte what
they were (nothing wiped, no new key pair).

full-disk: a first start whose data folder is on a small file system that is full (a tmpfs in a mount namespace of
its own): Quarnel says that the data folder, named, cannot be written, and not that the keychain is locked.

planted-runtime: the runtime folder's "quarnel" is a link planted to another folder: Quarnel does not run without its
single-instance guard; it says why on standard error and ends with a non-zero status.

Every wait is bounded.
"""

import contextlib
import json
import os
import struct
import zlib
import pathlib
import plistlib
import selectors
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

GROUP = "K4R8T2M6QZ.group.velk.macquarnel.shared"
BUNDLE_ID = "com.velk.macquarnel"
SCHEME = "x-scheme-handler/com-velk-authenticator"
PEERS = pathlib.Path(__file__).resolve().parents[3] / "IntegrationTests" / "peers"
# What Quarnel logs once its loopback server serves its port.
SERVER_SERVES = b"Loopback server changed to ready"
sys.path.insert(0, str(PEERS))
from desktop_session import (accessibility_bus, listening_ports, private_home_environment,  # noqa: E402
                             unlock_secret_service)


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    raise SystemExit("timed out waiting for " + what)


def unlock_keyring(environment):
    """The Secret Service on the session bus, unlocked, as a desktop session has it at login."""
    unlock_secret_service(environment, "quarnel-test")


def without_loopback(managed_preferences):
    """The administrator's setting that keeps the loopback server off: a run that needs no port binds none, since
    the ports are fixed and other tests take them."""
    with open(pathlib.Path(managed_preferences) / (BUNDLE_ID + ".plist"), "wb") as preferences:
        plistlib.dump({"enableLoopback": False}, preferences)


# The slow peers answer 2 s late and more, so a wait of the main thread on any of them is a stall of seconds. The
# bounds hold the application's own part of each stall (its main thread busy or blocked out of its event loop's wait),
# not the time the thread was runnable but waited for a processor, nor the time its loop slept in its wait and was
# woken late: on a busy machine (four sanitized tests on two cores) those alone have reached a second and more. The
# sanitized debug build's own work on the main thread (a screen built, a token signed) takes several times what it
# does in the release build, up to a few hundred ms of processor time: the bound on the own stall leaves room for
# that. The part of it spent blocked on its own (neither running nor runnable: on a file, a lock, a peer; less what a
# lock's holder waited for a processor) stays far lower, so its tighter bound catches every wait, and a block of
# SELF_TEST_BLOCK_MS too.
STALL_BOUND_MS = 1000
BLOCKED_BOUND_MS = 250
# The watchdog's test-only block of the main thread (kSelfTestBlock), which the bounds must catch.
SELF_TEST_BLOCK_MS = 300
# How many times the self-test asks for the block, at most, for one whose tick the machine does not explain.
SELF_TEST_ATTEMPTS = 3


def stalls_reported(report):
    """The watchdog's report, one (end, lateness, run-queue delay, lateness less run-queue delay, on a processor, own
    stall, of it blocked, major page faults out of the wait, another thread's longest wait for a processor) per line, in ms
    and counts. A line of an older report lacks the last columns: its own stall is the lateness less the run-queue
    delay, all of that not on a processor is blocked, and it had no page fault and no other thread waiting."""
    stalls = []
    for line in report.read_text().splitlines() if report.exists() else []:
        fields = [int(field) for field in line.split()]
        if len(fields) == 2:
            fields += [0, fields[1]]
        if len(fields) == 4:
            fields.append(0)
        if len(fields) == 5:
            fields += [fields[3], max(fields[3] - fields[4], 0)]
        if len(fields) == 7:
            fields.append(0)
        if len(fields) == 8:
            fields.append(0)
        if len(fields) != 9:
            raise SystemExit("the stall report has a line of another shape: %r" % line)
        stalls.append(tuple(fields))
    return stalls


def settled(report, quiet=8, seconds=120, noticed_ms=100):
    """Waits until the watchdog has reported no stall of its own of noticed_ms or more for a while: the launch's own
    work on the main thread (the tray icon, the window and its first screen, built from their files) is done. A stall
    is reported only once it ends, so the quiet time is longer than the launch's longest in the sanitized build (a
    few seconds). The shorter stalls are left out, and so is the time the main thread waits for a processor. Answers
    the time.monotonic()."""
    def quiet_now():
        ends = [stall[0] / 1000 for stall in stalls_reported(report) if stall[5] >= noticed_ms]
        last_end = ends[-1] if ends else 0
        return time.monotonic() - last_end >= quiet
    wait_for(quiet_now, seconds, "the main thread to settle after the launch")
    return time.monotonic()


def watch_stalls(environment, folder):
    """Switches Quarnel's main-thread watchdog on; answers the report's path."""
    report = pathlib.Path(folder) / "stall-report.txt"
    environment["QUARNEL_STALL_REPORT"] = str(report)
    return report


def longest_stall(report, what, since=None, enforced=True):
    """The longest stall of the application's own the watchdog reported (of those that ended after the given
    time.monotonic(), or of all), printed with its lateness, the run-queue delay accrued over it and the part of it
    blocked; fails the test at the bounds (on the own stall, and on the part of it spent blocked) unless only printed.
    What is bounded of a blocked part is what the application blocked on its own: a lock that the main thread waited
    for was held as long as its holder waited for a processor, and an answer of the display server came as late as
    the server waited for one, so another thread's longest wait for a processor, or the display server's waits, over
    the stall are taken off it (and off the own stall); and a stall in which the main thread had a page of the program
    read back from disk (a machine short of memory) is blocked as long as the disk takes, and runs the kernel's taking
    memory back on its own processor time: it is printed, not bounded. Answers the stall's own part, in ms."""
    stalls = [stall for stall in stalls_reported(report) if since is None or stall[0] >= since * 1000]
    _, lateness, run_queue, _, _, own, _, _, _ = max(stalls, key=lambda stall: stall[5], default=(0,) * 9)
    blocked_stalls = [stall for stall in stalls if stall[7] == 0]
    blocked = max((stall[6] for stall in blocked_stalls), default=0)
    on_its_own = max((max(stall[6] - stall[8], 0) for stall in blocked_stalls), default=0)
    paging = max((stall[6] for stall in stalls if stall[7] > 0), default=0)
    # The own stall less the part of its block that another's wait for a processor explains. A stall that read pages
    # back from disk came on a machine short of memory, where the kernel also takes memory back on the faulting
    # thread's own processor time: neither part of it is the application's alone, so it is printed, not bounded.
    own_less_explained = max((stall[5] - min(stall[6], stall[8]) for stall in blocked_stalls), default=0)
    paging_own = max((stall[5] for stall in stalls if stall[7] > 0), default=0)
    print("longest main-thread stall %s: %d ms (%d ms late, %d ms of that waiting for a processor; %d ms with what "
          "another's wait explains taken off); longest blocked: %d ms, %d ms of it on its own (while reading pages "
          "back from disk: %d ms stalled, %d ms blocked)"
          % (what, own, lateness, run_queue, own_less_explained, blocked, on_its_own, paging_own, paging))
    if enforced and (own_less_explained >= STALL_BOUND_MS or on_its_own >= BLOCKED_BOUND_MS):
        raise SystemExit("the main thread stalled %d ms %s, %d ms of it blocked on its own, over the bounds (%d ms, "
                         "%d ms blocked); the report (end, lateness, run-queue delay, lateness less run-queue delay, "
                         "on a processor, own stall, of it blocked, major page faults, another thread's longest wait "
                         "for a processor):\n%s"
                         % (own, what, on_its_own, STALL_BOUND_MS, BLOCKED_BOUND_MS, report.read_text()))
    return own


class SlowSystemBus:
    """A system bus of the test's own whose fingerprint daemon answers seconds late (system_bus_peer.py); Quarnel
    reaches it through DBUS_SYSTEM_BUS_ADDRESS."""

    def __init__(self, environment, folder, delay):
        socket = pathlib.Path(folder) / "system_bus"
        self.peer = subprocess.Popen(["/usr/bin/python3", str(PEERS / "system_bus_peer.py"), str(socket), "--delay",
                                      str(delay)], env=environment, stdout=subprocess.PIPE, text=True)
        line = read_line(self.peer.stdout, 60, "the system bus peer")
        if not line.startswith("READY"):
            raise SystemExit("the system bus peer said %r" % line)
        environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + str(socket)

    def stop(self):
        self.peer.send_signal(signal.SIGTERM)
        self.peer.wait(timeout=30)


def log_file(data_home):
    return pathlib.Path(data_home) / "quarnel" / GROUP / "Logs" / "Quarnel.log"


def links(quarnel, entry):
    entry = pathlib.Path(entry)
    with tempfile.TemporaryDirectory() as home:
        home = pathlib.Path(home)
        environment = private_home_environment(home)
        unlock_keyring(environment)
        without_loopback(home / "managed")
        log = log_file(home / "data")
        first = subprocess.Popen([quarnel], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: (home / "runtime" / "quarnel" / "instance").exists(), 60, "the instance socket")

            link = "com-velk-authenticator:/deviceChallenge?challengeRequest=from-a-second-start"
            second = subprocess.run([quarnel, link], env=environment, timeout=30,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if second.returncode != 0:
                raise SystemExit("the second start ended with %d" % second.returncode)

            applications = home / "data" / "applications"
            applications.mkdir(parents=True)
            text = entry.read_text().replace("Exec=quarnel %u", "Exec=%s %%u" % quarnel)
            (applications / entry.name).write_text(text)
            subprocess.run(["xdg-mime", "default", entry.name, SCHEME], env=environment, check=True, timeout=30)
            chosen = subprocess.run(["xdg-mime", "query", "default", SCHEME], env=environment, check=True,
                                    timeout=30, capture_output=True, text=True).stdout.strip()
            if chosen != entry.name:
                raise SystemExit("xdg-mime chose %r" % chosen)
            opened = "com-velk-authenticator:/deviceChallenge?challengeRequest=from-xdg-open"
            subprocess.run(["xdg-open", opened], env=environment, check=True, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

            expected = ["A link was handed to the application (%d bytes)" % len(text) for text in (link, opened)]
            wait_for(lambda: log.exists() and all(line in log.read_text() for line in expected), 30,
                     "both hand-overs in the log")
            if first.poll() is not None:
                raise SystemExit("the first Quarnel ended with %d" % first.returncode)
            if link in log.read_text() or opened in log.read_text():
                raise SystemExit("a link reached the log")
            print("OK: two hand-overs")
        finally:
            first.send_signal(signal.SIGTERM)
            first.wait(timeout=30)


def read_line(stream, seconds, what):
    """One line of a child's output, waiting at most the given time for it."""
    with selectors.DefaultSelector() as selector:
        selector.register(stream, selectors.EVENT_READ)
        if not selector.select(seconds):
            raise SystemExit("timed out waiting for " + what)
    line = stream.readline()
    if not line:
        raise SystemExit("no " + what)
    return line


def preflight(port):
    """curl's CORS preflight for a page's JSON POST to the challenge endpoint: the answer's status and fields."""
    origin = "http://127.0.0.1:8443"
    answer = subprocess.run(
        ["curl", "-sS", "-i", "--max-time", "15", "-X", "OPTIONS", "http://127.0.0.1:%d/challenge" % port,
         "-H", "Origin: " + origin, "-H", "Access-Control-Request-Method: POST",
         "-H", "Access-Control-Request-Headers: content-type",
         "-H", "Access-Control-Request-Private-Network: true"],
        check=True, timeout=30, capture_output=True, text=True).stdout
    lines = answer.replace("\r", "").split("\n")
    fields = {}
    for line in lines[1:]:
        if not line:
            break
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    expected = {"status": "200", "access-control-allow-origin": origin,
                "access-control-allow-private-network": "true"}
    found = {"status": lines[0].split()[1] if len(lines[0].split()) > 1 else lines[0]}
    found.update({name: fields.get(name) for name in expected if name != "status"})
    if found != expected:
        raise SystemExit("preflight answered %r:\n%s" % (found, answer))
    if "POST" not in fields.get("access-control-allow-methods", ""):
        raise SystemExit("preflight allows no POST:\n" + answer)
    if "content-type" not in fields.get("access-control-allow-headers", "").lower():
        raise SystemExit("preflight allows no Content-Type:\n" + answer)


@contextlib.contextmanager
def enrolled_quarnel(quarnel, holder_executable, stalls_through="through the challenges", slow_peers=None):
    """Quarnel running on a virtual display in the holder's enrolled home (the fake org keeps the account's org up):
    answers (world, environment, port) once its window has shown its first screen. With slow_peers, the fake org and
    the system bus each take that many seconds to answer. From then on to the end of the block, the application's
    main thread must stay within the stall bounds (its longest stall printed as "longest main-thread stall " followed
    by stalls_through)."""
    with tempfile.TemporaryDirectory() as scratch, contextlib.ExitStack() as session:
        # The keyring daemon's own folders; the application's home is the holder's.
        scratch = pathlib.Path(scratch)
        for name in ("data", "runtime"):
            (scratch / name).mkdir(mode=0o700)
        environment = dict(os.environ, XDG_DATA_HOME=str(scratch / "data"), XDG_RUNTIME_DIR=str(scratch / "runtime"),
                           QT_QPA_PLATFORM="xcb")
        unlock_keyring(environment)
        holder = subprocess.Popen([holder_executable], env=environment, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        started = None
        system_bus = None
        errors = scratch / "quarnel.stderr"
        try:
            world = json.loads(read_line(holder.stdout, 120, "the enrolled home"))
            environment.update(XDG_CONFIG_HOME=world["config"], XDG_DATA_HOME=world["data"],
                               XDG_RUNTIME_DIR=world["runtime"], QUARNEL_MANAGED_PREFERENCES_DIR=world["managed"],
                               SSL_CERT_FILE=world["authority"])
            if slow_peers:
                # Every wait of the application on its peers must stay off its main thread.
                org_control(world)("POST", "/test/delay", {"seconds": slow_peers})
                system_bus = SlowSystemBus(environment, scratch, slow_peers)
            report = watch_stalls(environment, scratch)
            session.enter_context(accessibility_bus(environment, scratch))
            # Standard error (the log lines, and why a process ended early) is kept for a failure's report.
            with open(errors, "wb") as output:
                started = subprocess.Popen([quarnel], env=environment, stdout=subprocess.DEVNULL, stderr=output)
            ports = set()

            def bound():
                ports.update(listening_ports(started.pid))
                return bool(ports) or started.poll() is not None
            wait_for(bound, 60, "the loopback port")
            if started.poll() is not None or len(ports) != 1:
                raise SystemExit("Quarnel ended with %r or listens on %r" % (started.poll(), sorted(ports)))
            # The port is held from the launch's start, and a held port keeps only the first few connections for the
            # server, closing the rest: a scenario starts once the server has taken the port over.
            wait_for(lambda: SERVER_SERVES in errors.read_bytes() or started.poll() is not None, 60,
                     "the loopback server to serve its port")
            # The launch is measured by the silent-keyring scenario; here what the block does, once the window has
            # shown its first screen (which is built after the port is bound).
            wait_for(lambda: top_level_windows("quarnel"), 60, "Quarnel's window")
            since = settled(report)
            yield world, environment, ports.pop()
            if started.poll() is not None:
                raise SystemExit("Quarnel ended with %d" % started.returncode)
            longest_stall(report, stalls_through, since=since)
        except BaseException:
            if errors.exists():
                sys.stderr.write("Quarnel's standard error, its end:\n" + errors.read_text(errors="replace")[-20000:])
            raise
        finally:
            if started is not None:
                started.send_signal(signal.SIGTERM)
                started.wait(timeout=30)
            if system_bus is not None:
                system_bus.stop()
            holder.stdin.close()
            holder.wait(timeout=30)


def challenge(quarnel, holder_executable):
    with enrolled_quarnel(quarnel, holder_executable, "through a challenge with slow peers",
                          slow_peers=2) as (world, environment, port):
        preflight(port)
        answer_a_challenge(world, environment, port)
    print("OK: preflight on port %d, the page read 200, the org verified the answer" % port)


def top_level_windows(window_class):
    """The ids of the mapped top-level windows of that class larger than a pixel."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], check=True, timeout=60, capture_output=True,
                          text=True).stdout
    found = []
    for line in tree.splitlines():
        # Children of the root are indented by five spaces: '     0x200006 "Quarnel": ("quarnel" "quarnel")  480x620+0+0'
        if line.startswith("     0x") and not line.startswith("      ") and '"%s")' % window_class in line:
            window_id = line.split()[0]
            if " 1x1+" in line:
                continue
            state = subprocess.run(["xwininfo", "-id", window_id], check=True, timeout=60, capture_output=True,
                                   text=True).stdout
            if "Map State: IsViewable" in state:
                found.append(window_id)
    return found


def capture(window_id):
    """The window's pixels through xwd, as (width, height, rows of RGB bytes)."""
    data = subprocess.run(["xwd", "-silent", "-id", window_id], check=True, timeout=30, capture_output=True).stdout
    (header_size, version, pixmap_format, _depth, width, height, _offset, byte_order, _unit, _bit_order, _pad,
     bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits, _entries,
     colours) = struct.unpack(">20I", data[:80])
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise SystemExit("xwd wrote an image this test does not read: version %d, format %d, %d bits per pixel"
                         % (version, pixmap_format, bits_per_pixel))
    start = header_size + colours * 12
    pixel_bytes = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"
    shifts = [(mask, (mask & -mask).bit_length() - 1) for mask in (red_mask, green_mask, blue_mask)]
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * pixel_bytes]
        row = bytearray()
        for x in range(0, len(line), pixel_bytes):
            pixel = int.from_bytes(line[x:x + pixel_bytes], order)
            row.extend((pixel & mask) >> shift for mask, shift in shifts)
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, image):
    width, height, rows = image

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                     chunk(b"IDAT", zlib.compress(b"".join(b"\0" + row for row in rows))) + chunk(b"IEND", b""))


def brightness(image):
    _, _, rows = image
    return sum(sum(row) / len(row) for row in rows) / len(rows)


def first_screen(quarnel, appearance, scale=1):
    """Quarnel's window with its first screen, in a fresh home with the given appearance and scale factor, once
    drawn. The Secret Service on the session bus is already unlocked."""
    with tempfile.TemporaryDirectory() as home:
        home = pathlib.Path(home)
        environment = private_home_environment(home)
        if scale != 1:
            environment["QT_SCALE_FACTOR"] = str(scale)
        # The defaults of an installation that has run before (a first run clears them) with the appearance chosen.
        (home / "config" / "quarnel").mkdir()
        with open(home / "config" / "quarnel" / (BUNDLE_ID + ".plist"), "wb") as defaults:
            plistlib.dump({"defaultsVersion": 1, "Quarnel.Settings.Appearance": appearance}, defaults)
        without_loopback(home / "managed")
        errors = home / "quarnel-errors.txt"
        with open(errors, "wb") as error_output:
            first = subprocess.Popen([quarnel], env=environment, stdout=subprocess.DEVNULL, stderr=error_output)

        def shown():
            if first.poll() is not None:
                raise SystemExit("Quarnel ended with %s before showing its window:\n%s"
                                 % (first.returncode, errors.read_text(errors="replace")[-4000:]))
            return top_level_windows("quarnel")
        try:
            # The whole test suite runs beside it under the sanitizers, so its start can take a while.
            try:
                windows = wait_for(shown, 110, "Quarnel's window")
            except SystemExit:
                sys.stderr.write(errors.read_text(errors="replace")[-4000:])
                raise
            if len(windows) != 1:
                raise SystemExit("Quarnel shows %d windows" % len(windows))
            shots = [capture(windows[0])]

            def settled():
                shots.append(capture(windows[0]))
                _, _, rows = shots[-1]
                drawn = len(set(rows)) > 1
                return drawn and shots[-1] == shots[-2]
            wait_for(settled, 30, "the first screen to be drawn")
            if len(top_level_windows("quarnel")) != 1:
                raise SystemExit("a second Quarnel window appeared")
            if listening_ports(first.pid):
                raise SystemExit("Quarnel listens on %r with the loopback server off" % listening_ports(first.pid))
            return shots[-1]
        finally:
            first.send_signal(signal.SIGTERM)
            first.wait(timeout=30)


def mixed_blocks(image):
    """The share of the 2 x 2 pixel blocks holding more than one colour among those that are not all background
    (the most common colour). A picture drawn at scale 1 and enlarged has none: each of its pixels became a block."""
    width, height, rows = image
    pixels = [bytes(row[x:x + 3]) for row in rows for x in range(0, len(row), 3)]
    background = max(set(pixels[::97]), key=pixels[::97].count)
    mixed = drawn = 0
    for y in range(0, height - 1, 2):
        for x in range(0, width - 1, 2):
            block = {pixels[y * width + x], pixels[y * width + x + 1], pixels[(y + 1) * width + x],
                     pixels[(y + 1) * width + x + 1]}
            if block != {background}:
                drawn += 1
                mixed += len(block) > 1
    return mixed / drawn if drawn else 0


def screenshots(quarnel, folder):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    images = {}
    with tempfile.TemporaryDirectory() as scratch:
        # One keyring daemon for both runs, in folders of its own.
        scratch = pathlib.Path(scratch)
        for name in ("data", "runtime"):
            (scratch / name).mkdir(mode=0o700)
        unlock_keyring(dict(os.environ, XDG_DATA_HOME=str(scratch / "data"), XDG_RUNTIME_DIR=str(scratch / "runtime")))
        for appearance in ("LIGHT", "DARK"):
            images[appearance] = first_screen(quarnel, appearance)
            write_png(folder / ("main-window-first-screen-%s.png" % appearance.lower()), images[appearance])
            images[appearance + "@2x"] = first_screen(quarnel, appearance, scale=2)
            write_png(folder / ("main-window-first-screen-%s@2x.png" % appearance.lower()),
                      images[appearance + "@2x"])
    if not brightness(images["DARK"]) < brightness(images["LIGHT"]):
        raise SystemExit("the dark first screen is not darker than the light one")
    # At a scale factor of 2 the window keeps its size in points, so it has twice the pixels each way, and it is
    # drawn at those pixels, not enlarged from scale 1.
    for appearance in ("LIGHT", "DARK"):
        width, height, _ = images[appearance]
        scaled = images[appearance + "@2x"][:2]
        if scaled != (2 * width, 2 * height):
            raise SystemExit("at scale 2 the %s window is %dx%d pixels, not %dx%d" % (
                appearance.lower(), *scaled, 2 * width, 2 * height))
        share = mixed_blocks(images[appearance + "@2x"])
        print("%s at scale 2: %.0f%% of the drawn 2 x 2 blocks hold more than one colour" % (
            appearance.lower(), 100 * share))
        if share < 0.05:
            raise SystemExit("the %s first screen at scale 2 is enlarged from scale 1, not drawn sharp" %
                             appearance.lower())
    print("OK: the first screen in both appearances, at scale 1 and 2, in %s" % folder)


# What the launch logs while it waits for the keychain, and for a data folder that takes no writes.
KEYCHAIN_WAIT = "The keychain cannot be reached; the launch waits for it"
DATA_FOLDER_WAIT = "cannot be written (the disk is full, or the folder refuses writes); the launch waits for it"
# The marker of a skip for a reason that lies in the machine (IntegrationTests/Support/MachineSkip.h), and the status
# CTest reads as a skip.
MACHINE_SKIP_MARKER = "not possible on this machine: "
SKIP_STATUS = 77


def secret_service_on_bus(environment):
    answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                            env=environment, capture_output=True, text=True, timeout=60)
    return "boolean true" in answer.stdout


def start_keyring(environment, unlocked):
    """gnome-keyring's Secret Service on the session bus, run by the test: its login keyring unlocked with the test
    password, or left locked."""
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--components=secrets"]
                              + (["--unlock"] if unlocked else []),
                              env=environment, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    if unlocked:
        daemon.stdin.write(b"quarnel-test")
    daemon.stdin.close()
    wait_for(lambda: secret_service_on_bus(environment), 30, "the Secret Service on the bus")
    return daemon


def stop_keyring(environment, daemon):
    daemon.terminate()
    daemon.wait(timeout=30)
    wait_for(lambda: not secret_service_on_bus(environment), 30, "the Secret Service to leave the bus")


def store_files(data_home):
    """The bytes of every store file under the application's data folder: the keychain and the application group's
    records; not the logs, the reports, nor the journal files of SQLite and the keychain's write count (whose bytes
    say nothing of the data)."""
    folder = pathlib.Path(data_home) / "quarnel"
    files = {}
    for path in sorted(folder.rglob("*")):
        relative = path.relative_to(folder)
        if not path.is_file() or {"Logs", "Reports"} & set(relative.parts):
            continue
        if path.name.endswith(("-wal", "-shm", "-journal", "-writes")):
            continue
        files[str(relative)] = path.read_bytes()
    return files


def compare_stores(before, after, when):
    if before != after:
        changed = sorted(name for name in set(before) | set(after) if before.get(name) != after.get(name))
        raise SystemExit("the stores changed %s: %r" % (when, changed))


class Started:
    """Quarnel running in an environment, its standard error kept for its log lines and a failure's report."""

    def __init__(self, quarnel, environment, errors, arguments=()):
        self.errors = pathlib.Path(errors)
        self.log = log_file(environment["XDG_DATA_HOME"])
        # A home used before keeps the earlier runs' lines in its log: only what this run adds to it counts.
        self.log_before = self._log_identity()
        with open(self.errors, "wb") as output:
            self.process = subprocess.Popen([quarnel, *arguments], env=environment, stdout=subprocess.DEVNULL,
                                            stderr=output)

    def _log_identity(self):
        try:
            status = self.log.stat()
        except OSError:
            return None
        return status.st_ino, status.st_size

    def said(self, text):
        logged = ""
        if self.log.exists():
            with open(self.log, "rb") as log:
                now = os.fstat(log.fileno())
                if self.log_before and self.log_before[0] == now.st_ino:
                    log.seek(self.log_before[1])
                logged = log.read().decode(errors="replace")
        return text in logged or text in self.errors.read_text(errors="replace")

    def ports(self):
        return listening_ports(self.process.pid)

    def alive(self):
        if self.process.poll() is not None:
            raise SystemExit("Quarnel ended with %d:\n%s" % (self.process.returncode, self.report()))
        return True

    def report(self):
        return self.errors.read_text(errors="replace")[-8000:]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)


def waits_without_a_port(started, line, what):
    """Quarnel says it waits, and keeps running for a while without binding a port or setting the SDK up."""
    wait_for(lambda: started.alive() and started.said(line), 110, what)
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        if started.alive() and started.ports():
            raise SystemExit("Quarnel bound %r while waiting" % started.ports())
        time.sleep(0.2)
    if started.said("Device SDK set-up failed"):
        raise SystemExit("the device SDK was set up without the keychain:\n" + started.report())


def keychain(quarnel, holder_executable):
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        for name in ("data", "runtime"):
            (scratch / name).mkdir(mode=0o700)
        # The keyring daemon's own folders (its keyrings); the application's home is the holder's.
        keyring_environment = dict(os.environ, XDG_DATA_HOME=str(scratch / "data"),
                                   XDG_RUNTIME_DIR=str(scratch / "runtime"))
        keyring = start_keyring(keyring_environment, unlocked=True)
        holder = subprocess.Popen([holder_executable], env=dict(keyring_environment, QT_QPA_PLATFORM="xcb"),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        started = None
        try:
            world = json.loads(read_line(holder.stdout, 120, "the enrolled home"))
            environment = dict(keyring_environment, XDG_CONFIG_HOME=world["config"], XDG_DATA_HOME=world["data"],
                               XDG_RUNTIME_DIR=world["runtime"], QUARNEL_MANAGED_PREFERENCES_DIR=world["managed"],
                               SSL_CERT_FILE=world["authority"], QT_QPA_PLATFORM="xcb")
            stop_keyring(keyring_environment, keyring)
            keyring = None
            before = store_files(world["data"])

            # No Secret Service on the bus; then the keyring comes, unlocked, while Quarnel waits.
            started = Started(quarnel, environment, scratch / "no-secret-service.stderr")
            waits_without_a_port(started, KEYCHAIN_WAIT, "the wait for a missing Secret Service")
            compare_stores(before, store_files(world["data"]), "while the Secret Service was missing")
            keyring = start_keyring(keyring_environment, unlocked=True)
            wait_for(lambda: started.alive() and started.ports(), 60, "the loopback port once the keyring is unlocked")
            # An info line reaches the file through the log's writer, which may write it after the port is bound.
            try:
                wait_for(lambda: started.said("The keychain answers again"), 10, "the recovery's log line")
            except SystemExit:
                raise SystemExit("the recovery was not logged:\n" + started.report())
            ports = started.ports()
            if len(ports) != 1:
                raise SystemExit("Quarnel listens on %r" % sorted(ports))
            port = ports.pop()
            preflight(port)
            answer_a_challenge(world, environment, port)
            started.stop()
            started = None
            after = store_files(world["data"])
            if set(after) != set(before):
                raise SystemExit("store files came or went: %r" % sorted(set(after) ^ set(before)))

            # The login keyring locked.
            stop_keyring(keyring_environment, keyring)
            keyring = start_keyring(keyring_environment, unlocked=False)
            before = store_files(world["data"])
            started = Started(quarnel, environment, scratch / "locked.stderr")
            waits_without_a_port(started, KEYCHAIN_WAIT, "the wait for a locked keyring")
            started.stop()
            started = None
            compare_stores(before, store_files(world["data"]), "with the keyring locked")
            print("OK: Quarnel waited for a missing and for a locked Secret Service, recovered once the keyring "
                  "was unlocked, answered a challenge, and left the stores as they were")
        except BaseException:
            if started is not None:
                sys.stderr.write("Quarnel's standard error, its end:\n" + started.report())
            raise
        finally:
            if started is not None:
                started.stop()
            if keyring is not None:
                keyring.terminate()
                keyring.wait(timeout=30)
            holder.stdin.close()
            holder.wait(timeout=30)


def mount_namespace_prefix():
    """The command that runs a program in a mount namespace of its own (where it may mount a tmpfs), or None on a
    machine that allows neither that as root nor a user namespace."""
    for prefix in (["unshare", "--mount"], ["unshare", "--user", "--map-root-user", "--mount"]):
        probe = subprocess.run(prefix + ["true"], capture_output=True, timeout=30)
        if probe.returncode == 0:
            return prefix
    return None


def full_disk(quarnel, _):
    prefix = mount_namespace_prefix()
    if prefix is None:
        print(MACHINE_SKIP_MARKER + "no mount namespace for a full file system")
        sys.exit(SKIP_STATUS)
    with tempfile.TemporaryDirectory() as home:
        home = pathlib.Path(home)
        environment = private_home_environment(home)
        without_loopback(home / "managed")
        # A first start: nothing in the data folder yet, and no room to make anything there.
        script = ('mount -t tmpfs -o size=128k,mode=0700 quarnel-full "$XDG_DATA_HOME" || exit 90\n'
                  'head -c 1048576 /dev/zero > "$XDG_DATA_HOME/filler" 2>/dev/null\n'
                  'exec "$@"\n')
        started = Started(prefix[0], environment, home / "full-disk.stderr",
                          [*prefix[1:], "sh", "-c", script, "sh", quarnel])
        try:
            folder = str(home / "data" / "quarnel")
            wait_for(lambda: started.alive() and started.said(DATA_FOLDER_WAIT), 110, "the full data folder's message")
            if not started.said("The data folder " + folder + " cannot be written"):
                raise SystemExit("the data folder is not named:\n" + started.report())
            if started.said(KEYCHAIN_WAIT):
                raise SystemExit("a full disk was reported as a locked keychain:\n" + started.report())
            if started.ports():
                raise SystemExit("Quarnel bound %r" % started.ports())
            print("OK: a full data folder is named and not taken for a locked keychain")
        except BaseException:
            sys.stderr.write("Quarnel's standard error, its end:\n" + started.report())
            raise
        finally:
            started.stop()


def planted_runtime(quarnel, _):
    with tempfile.TemporaryDirectory() as home:
        home = pathlib.Path(home)
        environment = private_home_environment(home)
        without_loopback(home / "managed")
        elsewhere = home / "elsewhere"
        elsewhere.mkdir(mode=0o700)
        (home / "runtime" / "quarnel").symlink_to(elsewhere)
        for start in ("first", "second"):
            started = Started(quarnel, environment, home / (start + ".stderr"))
            try:
                status = started.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                started.stop()
                raise SystemExit("the %s start ran without its single-instance guard" % start)
            if status == 0:
                raise SystemExit("the %s start ended with status 0" % start)
            if "Quarnel cannot make sure that it runs only once" not in started.errors.read_text():
                raise SystemExit("the %s start did not say why:\n%s" % (start, started.report()))
            if not started.said("The instance folder is not the user's own"):
                raise SystemExit("no reason in the log:\n" + started.report())
        if any(elsewhere.iterdir()):
            raise SystemExit("something was made in the planted folder: %r" % list(elsewhere.iterdir()))
        print("OK: neither start ran without the single-instance guard")


def org_control(world):
    """A call to the fake org's test controls, over TLS to its certificate authority; answers the JSON it returns."""
    org = ssl.create_default_context(cafile=world["authority"])

    def control(method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(world["org"] + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=org, timeout=30) as answer:
            return json.load(answer)
    return control


def answer_a_challenge(world, environment, port):
    """A challenge that the org minted for the holder's account, posted by a page to the port: the page reads 200
    and the org checks the signed answer."""
    control = org_control(world)
    minted = control("POST", "/test/challenges", {"claims": {"aud": world["clientId"], "userMediation": "NONE"}})
    page = subprocess.run(["node", str(PEERS / "loopback_page.mjs"), str(port), "--challenges", minted["token"]],
                          env=environment, timeout=120, capture_output=True, text=True)
    if page.returncode != 0:
        raise SystemExit("the page failed:\n" + page.stdout + page.stderr)
    outcome = json.loads(page.stdout[page.stdout.index("{"):])
    if outcome["results"] != [{"status": 200}]:
        raise SystemExit("the page read %r" % outcome)
    transaction = minted["claims"]["transactionId"]
    checks = []

    def checked():
        checks[:] = [check for check in control("GET", "/test/verifications")
                     if check.get("claims", {}).get("tx") == transaction or "error" in check]
        return bool(checks)
    wait_for(checked, 30, "the org's check of the answer")
    if not (len(checks) == 1 and checks[0]["ok"] and checks[0]["enrollmentId"] == world["enrollmentId"]):
        raise SystemExit("the org's checks: %r" % checks)


SILENT_SECRET_SERVICE = """
import sys, time
import dbus
# Owns the Secret Service's name and never reads a message: every call waits until the caller gives up.
bus = dbus.SessionBus()
bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
print("READY 1", flush=True)
time.sleep(3600)
"""


@contextlib.contextmanager
def silent_secret_service(environment):
    """A Secret Service on the environment's session bus that takes every call and never answers, while the block
    runs."""
    keyring = subprocess.Popen(["/usr/bin/python3", "-c", SILENT_SECRET_SERVICE], env=environment,
                               stdout=subprocess.PIPE, text=True)
    try:
        if not read_line(keyring.stdout, 30, "the silent Secret Service").startswith("READY"):
            raise SystemExit("the silent Secret Service did not start")
        yield
    finally:
        keyring.terminate()
        keyring.wait(timeout=30)


@contextlib.contextmanager
def home_with_a_silent_keyring():
    """A private home without the loopback server whose session bus has a Secret Service that never answers: its
    folder and environment."""
    with tempfile.TemporaryDirectory() as home:
        home = pathlib.Path(home)
        environment = private_home_environment(home)
        without_loopback(home / "managed")
        with silent_secret_service(environment):
            yield home, environment


def silent_keyring(quarnel, _unused):
    with home_with_a_silent_keyring() as (home, environment):
        watch_through_a_silent_keyring(quarnel, environment, home)


def watch_through_a_silent_keyring(quarnel, environment, home):
    started = None
    try:
        report = watch_stalls(environment, home)
        started = Started(quarnel, environment, home / "quarnel-errors.txt")
        wait_for(lambda: started.alive() and top_level_windows("quarnel"), 110, "Quarnel's window")
        # The launch goes on behind the window, waiting on the Secret Service: a few seconds more, in which a
        # wait of the main thread on it would be a stall of seconds. The launch's own work before (the tray
        # icon, the window and its first screen) is printed, not held to the bound: the sanitized build on a
        # loaded machine takes seconds for it.
        shown = settled(report)
        time.sleep(5)
        started.alive()
        longest_stall(report, "through the launch up to its first screen", enforced=False)
        longest_stall(report, "through a launch with a Secret Service that never answers", since=shown)
        print("OK: the window showed with a silent Secret Service")
    finally:
        if started is not None:
            started.stop()


def stall_check_self_test(quarnel, _unused):
    """The stall bound can fail: once the launch has settled, the watchdog's test-only block
    (QUARNEL_STALL_SELF_TEST_BLOCK) holds the main thread for 300 ms, and longest_stall must reject it."""
    with tempfile.TemporaryDirectory() as home:
        home = pathlib.Path(home)
        environment = private_home_environment(home)
        without_loopback(home / "managed")
        report = watch_stalls(environment, home)
        trigger = home / "block-the-main-thread"
        environment["QUARNEL_STALL_SELF_TEST_BLOCK"] = str(trigger)
        started = Started(quarnel, environment, home / "quarnel-errors.txt")
        try:
            wait_for(lambda: started.alive() and top_level_windows("quarnel"), 110, "Quarnel's window")
            since = settled(report)
            # A block whose tick the machine explains is asked for again: one whose tick also read pages of the
            # program back from disk (a machine short of memory pages out code the block's tick runs for the first
            # time) is blocked as long as the disk takes, which no bound holds, and its code is now read in; one during
            # which another thread or a local server waited for a processor about as long is that wait's, as far as
            # the measure can tell (it cannot see what the main thread waits on), and a later block may meet no such
            # wait. The last block asked for is the one judged.
            for attempt in range(1, SELF_TEST_ATTEMPTS + 1):
                trigger.write_text("")
                wait_for(lambda: started.alive() and not trigger.exists(), 60, "the main thread's block")
                # The block shows at the first tick after it: in the report already, or in a line that ends after
                # the block was seen to end. A late tick of a busy machine before the block is no sign of it.
                seen_ended = time.monotonic()
                deadline = seen_ended + 10
                while time.monotonic() < deadline and not any(
                        end >= seen_ended * 1000 and lateness >= SELF_TEST_BLOCK_MS - 10
                        for end, lateness, *_ in stalls_reported(report)):
                    time.sleep(0.1)  # past the deadline, its line ended before the block was seen to end
                blocks = [stall for stall in stalls_reported(report)
                          if stall[0] >= since * 1000 and stall[6] >= SELF_TEST_BLOCK_MS - 10]
                paged = [stall for stall in blocks if stall[7] > 0]
                explained = [stall for stall in blocks if stall[6] - stall[8] < BLOCKED_BOUND_MS]
                if paged:
                    print("block %d came with %d pages read back from disk" % (attempt, paged[-1][7]))
                elif explained:
                    print("block %d came while another thread or a local server waited %d ms for a processor"
                          % (attempt, explained[-1][8]))
                else:
                    break
                if attempt < SELF_TEST_ATTEMPTS:
                    since = time.monotonic()
            try:
                longest_stall(report, "with a 300 ms block of the main thread", since=since)
            except SystemExit as rejected:
                print("OK: the check rejected the block: %s" % str(rejected).splitlines()[0])
            else:
                raise SystemExit("the stall check let a %d ms block of the main thread pass" % SELF_TEST_BLOCK_MS)
        finally:
            started.stop()

def display_server_of(environment):
    """The process id of the X server that DISPLAY (":N") names, as the kernel gives it for a local connection."""
    number = environment["DISPLAY"].lstrip(":").split(".")[0]
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.connect("\0/tmp/.X11-unix/X" + number)
        credentials = connection.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    return struct.unpack("3i", credentials)[0]


@contextlib.contextmanager
def starved_of_a_processor(process):
    """The process kept waiting for a processor whenever it has work: on one processor of this test's, at the lowest
    priority (nice 19), beside a busy loop at the normal one; as it was again after. It still gets its small share of
    that processor however busy the machine is (the idle scheduling class would get none while other tests keep it
    busy), so what it is asked still comes, late."""
    processor = min(os.sched_getaffinity(0))
    affinity = os.sched_getaffinity(process)
    niceness = os.getpriority(os.PRIO_PROCESS, process)
    busy = subprocess.Popen(["taskset", "-c", str(processor), "sh", "-c", "while :; do :; done"])
    try:
        os.sched_setaffinity(process, {processor})
        os.setpriority(os.PRIO_PROCESS, process, 19)
        yield
    finally:
        os.setpriority(os.PRIO_PROCESS, process, niceness)
        os.sched_setaffinity(process, affinity)
        busy.kill()
        busy.wait()


def stall_check_display_server(quarnel, _unused):
    """The stall bound counts the display server's wait for a processor as the machine's: with the X server starved
    of a processor while the window is resized, the main thread is blocked for its answers far past the bound, and the
    check still holds."""
    with tempfile.TemporaryDirectory() as home:
        home = pathlib.Path(home)
        environment = private_home_environment(home)
        without_loopback(home / "managed")
        report = watch_stalls(environment, home)
        started = Started(quarnel, environment, home / "quarnel-errors.txt")
        try:
            wait_for(lambda: started.alive() and top_level_windows("quarnel"), 110, "Quarnel's window")
            window = top_level_windows("quarnel")[0]
            since = settled(report)
            with starved_of_a_processor(display_server_of(environment)):
                for step in range(40):
                    subprocess.run(["xdotool", "windowsize", window, str(520 + step % 7 * 20),
                                    str(600 + step % 5 * 20)], check=True, timeout=60)
                    time.sleep(0.2)
            blocked = max((stall[6] for stall in stalls_reported(report) if stall[0] >= since * 1000), default=0)
            if blocked < BLOCKED_BOUND_MS:
                raise SystemExit("the starved display server held the main thread up only %d ms: the scenario shows "
                                 "nothing" % blocked)
            longest_stall(report, "while the display server waited for a processor", since=since)
            print("OK: the main thread was blocked up to %d ms for the display server's answers, and the check "
                  "counted that as the machine's" % blocked)
        finally:
            started.stop()


SCENARIOS = {"links": links, "challenge": challenge, "screenshots": screenshots, "keychain": keychain,
             "full-disk": full_disk, "planted-runtime": planted_runtime, "silent-keyring": silent_keyring,
             "stall-check-self-test": stall_check_self_test,
             "stall-check-display-server": stall_check_display_server}


def run_scenario(scenarios, usage):
    """Runs the scenario the command line names with its two arguments: "<scenario> <first> <second>"."""
    if len(sys.argv) != 4 or sys.argv[1] not in scenarios:
        raise SystemExit(usage)
    scenarios[sys.argv[1]](sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    run_scenario(SCENARIOS, __doc__)
