"""The real application on a display when its keychain has been lost, damaged or interrupted, and when it is asked
to end by a signal.

    running_application_recovery.py start-over <quarnel executable> -
    running_application_recovery.py start-over-add-account <quarnel executable> <enrolled-home holder>
    running_application_recovery.py damaged-keychain <quarnel executable> -
    running_application_recovery.py tampered-key-check <quarnel executable> -
    running_application_recovery.py unreadable-keychain <quarnel executable> -
    running_application_recovery.py signals <quarnel executable> -
    running_application_recovery.py silent-keyring-waits <quarnel executable> -
    running_application_recovery.py defaults-files <quarnel executable> -
    running_application_recovery.py killed-enrolment <quarnel executable> <enrolled-home holder>

Each home has a session bus of its own, with its own unlocked Secret Service, as each login session has: a key
that one home's start stores, or one that a case clears, is no other home's.

start-over: Quarnel starts in a private home with an unlocked Secret Service and ends; the user deletes the data
folder to start over, the Secret Service keeping the old master key. The next start makes a fresh keychain: the
old key's item is replaced by a new one (one item, another secret), the device SDK is set up and the record key pair
made; a third start finds everything as the second left it.

start-over-add-account: the same start over; then an account is enrolled at the fake org in that home (the holder
enrols it there and keeps the org up), and Quarnel, started again with its loopback server on, binds its port and
answers a challenge the org minted for that account.

damaged-keychain: keychain.db replaced by garbage, or cut to its first bytes: the start sets the file aside (kept,
as keychain.db.unreadable-<time>) and makes a fresh keychain; the records sealed under the old keys are wiped as
they are found and the device SDK is set up on empty records; the next start launches as usual. keychain.db cut
short inside (its pages partly there), and a keychain whose master key the Secret Service no longer holds: the start
offers the key reset (the key-corruption screen), does not say that it waits for the keychain, and no store file
changes until the user accepts the reset (by keys, on that screen); the reset sets the device SDK up, and the next
start launches as usual.

tampered-key-check: the value sealed under the master key that tells a wrong key (the master key check in
keychain.db's meta table) altered: the start says that the master key does not belong to the database, offers the
key reset, does not say that it waits for the keychain (unlocking would not help), and no store file changes; the
reset accepted, the next start launches as usual. The same when the database says that its master key is kept in a
key file, and there is none.

unreadable-keychain: keychain.db, then its log file (keychain.db-wal), made unreadable to the user (mode 000): the
start names the file, says that unlocking the keyring does not help, and waits; once the file's mode is put back it
launches. The same for the file that keeps the master key of a keychain made without a Secret Service
(keychain.db.key), readable by the group (mode 640) or unreadable (mode 000): named with the mode it needs, and
neither taken for a keychain to unlock nor for a lost key. What follows the group-readable key file is skipped when
run as root, whom file modes do not bind.

signals: SIGTERM, SIGINT and SIGHUP once the launch is done, and SIGTERM while it starts (once it has logged its
version): Quarnel ends with status 0,
its keychain's log written back into the database (no -wal file left, or an empty one), its runtime socket removed;
the next start finds the keychain's items and its key as they were.

silent-keyring-waits: with a Secret Service that never answers, Quarnel's window is there, showing the launch's
waiting screen, before the key step has heard anything from the service; once the bus call's short time-out has
passed, the first start keeps its key in a file and launches (a keychain kept in the Secret Service would name the
cause instead). The time to the window is printed.

defaults-files: the application's defaults file (holding the user's choice of the dark appearance) replaced by
garbage: the start moves it to "<file>.corrupt", says so with the file named, and shows the red message banner. The
same file made unreadable (mode 000): named, banner shown, left byte for byte as it was, and once readable again the
next start says nothing of it and the appearance chosen is still there. The application group's shared defaults
file made unreadable: named, banner shown, left as it was. The unreadable halves are skipped when run as root.

killed-enrolment: after a first start, the user's choice to send usage reports stored as the Settings screen stores
it; then the holder enrols an account in the home and is killed (SIGKILL, by its test hook) once the org has answered
and the device SDK has stored the enrolment, before the application's org and user records are written. The next
start of Quarnel makes those records from what the device SDK kept; the start after it reads them whole (nothing to
complete, no record missing). The usage events of each of those starts, in the application group's reports: the
launch's own ("primaryApplicationLaunchSuccess", "buildType") come first; the completing start reports the
enrolment whose records were missing ("accountDataMismatch", naming its org) once, after them, and the next start
does not; every one carries the trace identifier that the application stored in the group's shared defaults, as its
"traceId" and as the installation's "app_instance_id", the same for both starts.

Every wait is bounded.
"""

import contextlib
import json
import os
import pathlib
import plistlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from running_application import (BUNDLE_ID, GROUP, KEYCHAIN_WAIT, MACHINE_SKIP_MARKER, SKIP_STATUS,  # noqa: E402
                                 Started, answer_a_challenge, capture, home_with_a_silent_keyring, read_line,
                                 run_scenario, store_files, top_level_windows, unlock_keyring, wait_for,
                                 without_loopback)
from desktop_session import private_home_environment  # noqa: E402

LAUNCHED = "Initialization complete"
BROKEN_LAUNCH = ("Key pair generation failed", "Device SDK set-up failed")
RESET_OFFERED = "The keychain holds items that no master key at hand opens; the key reset is offered"
NOT_A_DATABASE = "The keychain database is not a database; it is set aside and a new one is made"
NO_SECRET_SERVICE = "The keychain cannot be reached; the launch waits for it: no Secret Service answers"
WAITING_SCREEN_SHOWN = "The window shows the launch's waiting screen"
SDK_SET_UP = "sdk initialization complete"
SET_UP_AGAIN = "the device SDK is set up once more"
FAILED_KEY_CHECK = "The keychain master key does not belong to this database"
KEY_PAIR_NOT_MADE = "The key pair could not be made again"
KEY_FILE_MISSING = "The keychain master key file is missing"
ANSWERS_AGAIN = "The keychain answers again"


@contextlib.contextmanager
def session_bus_of_its_own(environment):
    """A session bus for one home, as each login session has its own, named in the environment while the block runs;
    the Secret Service started on it ends with it."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=environment,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        environment["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus.stdout, 30, "the home's session bus").strip()
        yield
    finally:
        bus.terminate()
        bus.wait(timeout=30)


class Home:
    """A private home whose session bus has an unlocked Secret Service, with the loopback server off."""

    def __init__(self, folder, environment):
        self.folder = pathlib.Path(folder)
        self.environment = environment
        unlock_keyring(self.environment)
        without_loopback(self.folder / "managed")
        self.data = self.folder / "data" / "quarnel"
        self.database = self.data / "keychain.db"
        self.user_defaults = self.folder / "config" / "quarnel" / (BUNDLE_ID + ".plist")
        self.shared_defaults = self.data / GROUP / (GROUP + ".plist")
        self.usage_events_file = self.data / GROUP / "Reports" / "usage-events.jsonl"
        self.runs = 0

    def start(self):
        self.runs += 1
        return Started(self.quarnel, self.environment, self.folder / ("run-%d.stderr" % self.runs))

    def launched(self, started):
        """Waits for the regular launch, and fails when the launch broke on the keychain."""
        wait_for(lambda: started.alive() and started.said(LAUNCHED), 110, "the regular launch")
        for line in BROKEN_LAUNCH:
            if started.said(line):
                raise SystemExit("the launch broke (%s):\n%s" % (line, started.report()))

    def ended(self, started, number=signal.SIGTERM, keychain_shared=False):
        """Asks Quarnel to end with the signal; it must end with status 0 and leave its stores closed (its keychain's
        log written back into the database, unless another process still has the keychain open)."""
        started.process.send_signal(number)
        status = started.process.wait(timeout=60)
        if status != 0:
            raise SystemExit("Quarnel ended with %d on %s:\n%s" % (status, signal.Signals(number).name,
                                                                      started.report()))
        wal = pathlib.Path(str(self.database) + "-wal")
        if not keychain_shared and wal.exists() and wal.stat().st_size:
            raise SystemExit("the keychain's log holds %d bytes after %s" % (wal.stat().st_size,
                                                                             signal.Signals(number).name))
        if (self.folder / "runtime" / "quarnel" / "instance").exists():
            raise SystemExit("the instance socket is left after " + signal.Signals(number).name)

    def sql(self, statement):
        return subprocess.run(["sqlite3", str(self.database), statement], check=True, timeout=30,
                              capture_output=True, text=True).stdout.strip()

    def secrets(self):
        """The Secret Service's keychain master keys for this home's database."""
        found = subprocess.run(["secret-tool", "search", "--all", "--unlock", "application", "quarnel-keychain",
                                "database", str(self.database)], env=self.environment, timeout=30,
                               capture_output=True, text=True)
        return [line.split("=", 1)[1].strip() for line in (found.stdout + found.stderr).splitlines()
                if line.startswith("secret =")]

    def usage_events(self):
        """The usage events the application recorded, oldest first."""
        if not self.usage_events_file.exists():
            return []
        return [json.loads(line) for line in self.usage_events_file.read_text().splitlines()]

    def trace_id(self):
        """The installation's trace identifier, as the application stored it in the group's shared defaults."""
        stored = plistlib.loads(self.shared_defaults.read_bytes()).get("traceId")
        if not isinstance(stored, bytes) or not stored:
            raise SystemExit("the shared defaults hold no trace identifier: %r" % (stored,))
        return stored.decode()


def in_home(quarnel, body):
    with tempfile.TemporaryDirectory() as folder:
        environment = private_home_environment(folder)
        with session_bus_of_its_own(environment):
            home = Home(folder, environment)
            home.quarnel = quarnel
            body(home)


def first_start(home):
    started = home.start()
    home.launched(started)
    wait_for(lambda: home.sql("SELECT count(*) FROM items") != "0", 60, "the first start's keychain items")
    home.ended(started)


def started_over(home):
    """A first start; the user deletes the data folder, the Secret Service keeping the old key; the next start makes
    a fresh keychain whose new key replaces the old one."""
    first_start(home)
    before = home.secrets()
    if len(before) != 1:
        raise SystemExit("the Secret Service holds %d keys after the first start" % len(before))
    shutil.rmtree(home.data)

    started = home.start()
    home.launched(started)
    wait_for(lambda: home.database.exists() and home.sql("SELECT count(*) FROM items") != "0", 60,
             "the fresh keychain's items")
    home.ended(started)
    after = home.secrets()
    if len(after) != 1 or after == before:
        raise SystemExit("the old master key was not replaced by one new key: %d keys, %s" % (
            len(after), "the same" if after == before else "another"))


def start_over(quarnel, _):
    def body(home):
        started_over(home)
        items = home.sql("SELECT count(*) FROM items")
        started = home.start()
        home.launched(started)
        if started.said(RESET_OFFERED):
            raise SystemExit("the fresh keychain was found lost:\n" + started.report())
        home.ended(started)
        if home.sql("SELECT count(*) FROM items") < items:
            raise SystemExit("the third start lost keychain items")
        print("OK: after the data folder was deleted the start made a fresh keychain and key, and it holds")
    in_home(quarnel, body)


@contextlib.contextmanager
def account_enrolled(holder_executable, home):
    """An account enrolled at the fake org in the home by the holder, which keeps the org up while the block runs;
    answers the holder's world (its org, authority, enrolment)."""
    holder = subprocess.Popen([holder_executable, str(home.folder)], env=home.environment, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        yield json.loads(read_line(holder.stdout, 120, "the account's enrolment"))
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)


def start_over_add_account(quarnel, holder_executable):
    def body(home):
        started_over(home)
        # The loopback server on, for the challenge; the scenario is registered under the ports' lock.
        (home.folder / "managed" / (BUNDLE_ID + ".plist")).unlink()
        with account_enrolled(holder_executable, home) as world:
            home.environment["SSL_CERT_FILE"] = world["authority"]
            started = home.start()
            home.launched(started)
            wait_for(lambda: started.alive() and started.ports(), 60, "the loopback port")
            ports = started.ports()
            if len(ports) != 1:
                raise SystemExit("Quarnel listens on %r" % sorted(ports))
            answer_a_challenge(world, home.environment, ports.pop())
            home.ended(started, keychain_shared=True)  # the holder keeps its own connection
        print("OK: after the data folder was deleted an account was added, and Quarnel answered its challenge")
    in_home(quarnel, body)


def damaged_keychain(quarnel, _):
    def remade(what, damage):
        def body(home):
            first_start(home)
            damage(home)
            damaged = home.database.read_bytes()
            started = home.start()
            # The keychain is made anew; the application group's records sealed under the keys that went with the
            # old one are wiped as they are found, and the device SDK is set up once more, on empty records.
            wait_for(lambda: started.alive() and started.said(SDK_SET_UP), 110, "the device SDK's set-up")
            if not started.said(NOT_A_DATABASE):
                raise SystemExit("%s: the damage was not said:\n%s" % (what, started.report()))
            failures = started.errors.read_text(errors="replace").count("Device SDK set-up failed")
            if failures > (1 if started.said(SET_UP_AGAIN) else 0):
                raise SystemExit("%s: the device SDK is not set up:\n%s" % (what, started.report()))
            home.ended(started)
            kept = sorted(home.data.glob("keychain.db.unreadable-*[0-9]"))
            if len(kept) != 1 or kept[0].read_bytes() != damaged:
                raise SystemExit("%s: the damaged file was not kept aside: %r" % (what, kept))
            # The fresh keychain serves the next start as any other.
            started = home.start()
            home.launched(started)
            if started.said(RESET_OFFERED) or started.said(NOT_A_DATABASE):
                raise SystemExit("%s: the start after the recovery did not launch as usual:\n%s" % (
                    what, started.report()))
            home.ended(started)
            print("OK: %s: set aside and made anew, and the next start launches" % what)
        in_home(quarnel, body)

    def drop_wal(home):
        for suffix in ("-wal", "-shm"):
            pathlib.Path(str(home.database) + suffix).unlink(missing_ok=True)

    def garbage(home):
        drop_wal(home)
        home.database.write_bytes(os.urandom(8192))

    def first_bytes(home):
        drop_wal(home)
        home.database.write_bytes(home.database.read_bytes()[:60])

    def cut_inside(home):
        drop_wal(home)
        pages = int(home.sql("PRAGMA page_count"))
        size = int(home.sql("PRAGMA page_size"))
        if pages < 3:
            raise SystemExit("the keychain has only %d pages" % pages)
        with open(home.database, "r+b") as database:
            database.truncate((pages - 1) * size)

    def key_gone(home):
        subprocess.run(["secret-tool", "clear", "application", "quarnel-keychain"], env=home.environment,
                       check=True, timeout=30)

    remade("garbage", garbage)
    remade("cut to its first bytes", first_bytes)
    reset_offered(quarnel, "cut short inside", cut_inside)
    reset_offered(quarnel, "master key gone from the Secret Service", key_gone)


def reset_offered(quarnel, what, damage, reason=None):
    """After a first start and the damage, the next start offers the key reset (saying the reason, when one is
    given), does not wait for the keychain, and changes no store file; once the user presses "I already restarted
    Quarnel", the reset sets the device SDK up, and the start after it launches as usual."""
    def body(home):
        first_start(home)
        damage(home)
        before = store_files(home.folder / "data")
        started = home.start()
        wait_for(lambda: started.alive() and started.said(RESET_OFFERED), 110, what + ": the key reset offered")
        window = wait_for(lambda: top_level_windows("quarnel"), 60, "Quarnel's window")[0]
        if reason is not None and not started.said(reason):
            raise SystemExit("%s: the reason was not said:\n%s" % (what, started.report()))
        if started.said(KEYCHAIN_WAIT):
            raise SystemExit("%s: taken for a keychain to wait for:\n%s" % (what, started.report()))
        changed = sorted(name for name, data in store_files(home.folder / "data").items()
                         if before.get(name) != data)
        if changed:
            raise SystemExit("%s: store files changed without the user's word: %r" % (what, changed))

        accept_the_key_reset(window)
        wait_for(lambda: started.alive() and (started.said(SDK_SET_UP) or started.said(KEY_PAIR_NOT_MADE)), 110,
                 what + ": the key reset's end")
        if started.said(KEY_PAIR_NOT_MADE) or started.said(BROKEN_LAUNCH[1]):
            raise SystemExit("%s: the key reset failed:\n%s" % (what, started.report()))
        home.ended(started)
        started = home.start()
        home.launched(started)
        if started.said(RESET_OFFERED):
            raise SystemExit("%s: the start after the key reset offered it again:\n%s" % (what, started.report()))
        home.ended(started)
        print("OK: %s: the key reset is offered and nothing changed; once reset, the next start launches" % what)
    in_home(quarnel, body)


def accept_the_key_reset(window):
    """The user's yes on the key-corruption screen, by keys: its focus starts on "Quit Quarnel", and the next
    button is "I already restarted Quarnel"."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=30)
    subprocess.run(["xdotool", "key", "--window", window, "Tab", "space"], check=True, timeout=30)


def tampered_key_check(quarnel, _):
    def tamper(home):
        home.sql("UPDATE meta SET value = randomblob(length(value)) WHERE name = 'master_key_check'")
        if home.sql("SELECT count(*) FROM meta WHERE name = 'master_key_check'") != "1":
            raise SystemExit("the keychain has no master key check to alter")
    def key_file_named(home):
        home.sql("UPDATE meta SET value = CAST('file' AS BLOB) WHERE name = 'master_key_location'")
        if pathlib.Path(str(home.database) + ".key").exists():
            raise SystemExit("the keychain has a key file")
    reset_offered(quarnel, "master key check altered", tamper, reason=FAILED_KEY_CHECK)
    reset_offered(quarnel, "master key said to be in a file that is not there", key_file_named,
                  reason=KEY_FILE_MISSING)


def refused_until_mended(home, file, mode, named, what):
    """The keychain's file given the mode for a start, which must say the launch's own line (named) and neither wait
    for a keychain to unlock, nor launch, nor offer the key reset; once the file is mode 600 again the launch looks
    again by itself within its re-check and goes on."""
    file.chmod(mode)
    started = home.start()
    try:
        wait_for(lambda: started.alive() and started.said(named), 110, what + " named")
    except SystemExit:
        raise SystemExit("%s was not named as a file that unlocking cannot help:\n%s" % (what, started.report()))
    if started.said(KEYCHAIN_WAIT) or started.said(LAUNCHED) or started.said(RESET_OFFERED):
        raise SystemExit("%s was taken for a keychain to unlock, a lost key, or passed:\n%s" % (
            what, started.report()))
    file.chmod(0o600)
    wait_for(lambda: started.alive() and started.said(ANSWERS_AGAIN), 60, what + ", mended: the launch")
    home.launched(started)
    home.ended(started)


def unreadable_keychain(quarnel, _):
    def key_file_refused(mode):
        def body(home):
            # No session bus, so no Secret Service: the first start keeps the master key in a file.
            del home.environment["DBUS_SESSION_BUS_ADDRESS"]
            first_start(home)
            key_file = pathlib.Path(str(home.database) + ".key")
            if not key_file.exists():
                raise SystemExit("the first start without a Secret Service made no key file:\n%s" %
                                 sorted(path.name for path in home.data.iterdir()))
            named = ("The keychain key file %s cannot be used: it must be a file of this user that only they can "
                     "read and write (mode 0600); unlocking the keyring does not help" % key_file)
            refused_until_mended(home, key_file, mode, named, "the key file of mode %o" % mode)
            print("OK: the key file of mode %o was named, and the launch went on once it was mode 600" % mode)
        in_home(quarnel, body)

    # A key file others could read is refused by its mode, which binds the superuser too.
    key_file_refused(0o640)
    if os.geteuid() == 0:
        print(MACHINE_SKIP_MARKER + "the superuser reads every file")
        sys.exit(SKIP_STATUS)
    key_file_refused(0)

    def refused(suffix):
        def body(home):
            first_start(home)
            file = pathlib.Path(str(home.database) + suffix)
            file.touch()  # a clean end leaves no log file, or an empty one
            # The launch's own line (the keychain's names the file too, without the rest).
            named = ("The keychain file %s cannot be read or written by this user; unlocking the keyring does not "
                     "help" % file)
            refused_until_mended(home, file, 0, named, file.name + ", unreadable,")
            print("OK: %s, unreadable, was named, and the launch went on once it was readable again" % file.name)
        in_home(quarnel, body)

    refused("")
    refused("-wal")


def signals(quarnel, _):
    def body(home):
        first_start(home)
        items = home.sql("SELECT count(*) FROM items")
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            started = home.start()
            home.launched(started)
            home.ended(started, number)
            if home.sql("SELECT count(*) FROM items") != items:
                raise SystemExit("keychain items came or went over a start ended by " + signal.Signals(number).name)
            print("OK: %s once launched: status 0, the keychain closed" % signal.Signals(number).name)

        # While it starts: as soon as it has logged its version (will-finish-launching), before its regular launch.
        started = home.start()
        wait_for(lambda: started.alive() and started.said("Version Number: "), 110, "the start's first line")
        if started.said(LAUNCHED):
            print("(the launch was done before the signal came)")
        home.ended(started)
        started = home.start()
        home.launched(started)
        if started.said(RESET_OFFERED):
            raise SystemExit("the start after one ended while starting found the keychain lost:\n" + started.report())
        home.ended(started)
        print("OK: SIGTERM while starting: status 0, and the next start finds the keychain as it was")
    in_home(quarnel, body)


def silent_keyring_waits(quarnel, _):
    with home_with_a_silent_keyring() as (folder, environment):
        started = None
        try:
            began = time.monotonic()
            started = Started(quarnel, environment, folder / "quarnel-errors.txt")
            wait_for(lambda: started.alive() and top_level_windows("quarnel"), 110, "Quarnel's window")
            shown = time.monotonic() - began
            print("the window showed %.2f s after the start" % shown)
            if started.said("The keychain cannot be reached"):
                raise SystemExit("the window showed only once the key step had given up:\n" + started.report())
            # The log's writer may write the line a moment after the window is there.
            try:
                wait_for(lambda: started.said(WAITING_SCREEN_SHOWN), 10, "the waiting screen's line")
            except SystemExit:
                raise SystemExit("the window shows no waiting screen:\n" + started.report())
            # A first start whose Secret Service does not answer keeps its key in a file once the call times out; a
            # keychain kept in the Secret Service waits, and names the cause.
            wait_for(lambda: started.alive() and (started.said(NO_SECRET_SERVICE) or started.said(LAUNCHED)), 60,
                     "the key step's answer once the Secret Service's call timed out")
            print("OK: the window showed its waiting screen at once, and the launch went on once the call "
                  "timed out")
        finally:
            if started is not None:
                started.stop()


def red_banner_pixels(window):
    """How many of the window's pixels have the colour of the red message banner's bar (light or dark scheme)."""
    _, _, rows = capture(window)
    reds = {bytes((0xC4, 0x26, 0x2E)), bytes((0xF0, 0x5A, 0x60))}
    return sum(1 for row in rows for x in range(0, len(row), 3) if row[x:x + 3] in reds)


def banner_shown(started, what):
    """Waits for the red message banner on Quarnel's window (it shows for a few seconds once the launch is done)."""
    window = wait_for(lambda: started.alive() and top_level_windows("quarnel"), 110, "Quarnel's window")[0]
    try:
        wait_for(lambda: started.alive() and red_banner_pixels(window) >= 100, 60, what + ": the message banner")
    except SystemExit:
        raise SystemExit("%s: no message banner was shown:\n%s" % (what, started.report()))


def defaults_files(quarnel, _):
    appearance = "Quarnel.Settings.Appearance"

    def with_appearance(home):
        """A first start, and the user's choice of the dark appearance in the application's defaults."""
        first_start(home)
        file = home.user_defaults
        values = plistlib.loads(file.read_bytes())
        values[appearance] = "DARK"
        file.write_bytes(plistlib.dumps(values))
        return file

    def garbage(home):
        file = with_appearance(home)
        damaged = os.urandom(64) + b"not a property list"
        file.write_bytes(damaged)
        started = home.start()
        home.launched(started)
        aside = pathlib.Path(str(file) + ".corrupt")
        said = "The defaults file %s is damaged; it was moved to %s" % (file, aside)
        wait_for(lambda: started.alive() and started.said(said), 60, "the damaged defaults file's line")
        banner_shown(started, "a damaged defaults file")
        home.ended(started)
        if not aside.exists() or aside.read_bytes() != damaged:
            raise SystemExit("the damaged defaults file was not kept as %s" % aside.name)
        print("OK: a damaged defaults file was set aside as %s, and the user was told" % aside.name)
    in_home(quarnel, garbage)

    if os.geteuid() == 0:
        print(MACHINE_SKIP_MARKER + "the superuser reads every file")
        sys.exit(SKIP_STATUS)

    def unreadable_then_readable(home, file, what):
        """The file made unreadable for one start, which must name it, show the banner and leave it as it was; then
        readable again for the next start, which is answered once it is done."""
        kept = file.read_bytes()
        file.chmod(0)
        started = home.start()
        said = "The defaults file %s cannot be read; it is left as it is" % file
        wait_for(lambda: started.alive() and started.said(said), 110, what + ": its line")
        banner_shown(started, what)
        home.ended(started)
        file.chmod(0o600)
        if file.read_bytes() != kept:
            raise SystemExit(what + ": the file was changed")
        started = home.start()
        home.launched(started)
        home.ended(started)
        if started.said("The defaults file"):
            raise SystemExit("%s: readable again, it was still reported:\n%s" % (what, started.report()))
        return started

    def unreadable_user_defaults(home):
        file = with_appearance(home)
        unreadable_then_readable(home, file, "an unreadable defaults file")
        if plistlib.loads(file.read_bytes()).get(appearance) != "DARK":
            raise SystemExit("the appearance chosen was lost")
        print("OK: an unreadable defaults file was left as it was, the user was told, and its settings came back")
    in_home(quarnel, unreadable_user_defaults)

    def unreadable_shared_defaults(home):
        first_start(home)
        file = home.shared_defaults
        if not file.exists():
            raise SystemExit("the first start wrote no shared defaults file: %r" % sorted(
                path.name for path in (home.data / GROUP).iterdir()))
        unreadable_then_readable(home, file, "an unreadable shared defaults file")
        print("OK: an unreadable shared defaults file was named and left as it was; readable again, it serves")
    in_home(quarnel, unreadable_shared_defaults)


def reporting_chosen(home):
    """The user's choice to send usage reports, stored where the Settings screen stores it (the application's
    defaults file, which a start has written)."""
    values = plistlib.loads(home.user_defaults.read_bytes())
    values["Quarnel.Settings.ReportingEnabled"] = True
    home.user_defaults.write_bytes(plistlib.dumps(values))


def start_reported(home, events, what, mismatches):
    """The usage events of one start: the launch's own first, then the start-up check's "accountDataMismatch" as
    many times as there were enrolments without records; every one with the trace identifier that the application
    stored, as its "traceId" and as the installation's "app_instance_id". Answers that identifier."""
    names = [event.get("event") for event in events]
    listed = "%s: %s" % (what, names)
    if names[:2] != ["primaryApplicationLaunchSuccess", "buildType"]:
        raise SystemExit(listed + ": the launch's events are not the first")
    if names.count("accountDataMismatch") != mismatches:
        raise SystemExit("%s: %d \"accountDataMismatch\" expected after the launch's events" % (listed, mismatches))
    trace_id = home.trace_id()
    for event in events:
        properties, installation = event.get("properties", {}), event.get("userProperties", {})
        carried = (properties.get("traceId"), installation.get("app_instance_id"))
        if carried != (trace_id, trace_id):
            raise SystemExit("%s: %s carries the trace identifiers %r, the application stored %r" % (
                what, event.get("event"), carried, trace_id))
        if event.get("event") == "accountDataMismatch" and not properties.get("orgHost", "").startswith("https://"):
            raise SystemExit("%s: the mismatch names no org: %r" % (what, properties))
    return trace_id


def killed_enrolment(quarnel, holder_executable):
    """An enrolment killed (SIGKILL) after the org answered it and the device SDK stored it, before the application's
    records: the next start completes the records, and the start after it finds them whole; both report their
    launch, and the first the enrolment it completed, with the installation's trace identifier."""
    def body(home):
        first_start(home)
        reporting_chosen(home)
        left = home.folder / "left"  # where the killed holder's org leaves its record of the exchanges
        left.mkdir()
        holder = subprocess.run([holder_executable, str(home.folder)], timeout=300, capture_output=True, text=True,
                                env=dict(home.environment, TMPDIR=str(left),
                                         QUARNEL_TEST_KILL_BEFORE_ENROLLMENT_RECORDS="1"))
        if holder.returncode != -signal.SIGKILL:
            raise SystemExit("the enrolment was not killed: status %d\n%s%s" % (
                holder.returncode, holder.stdout, holder.stderr[-4000:]))
        answered = []
        for record in left.rglob("records.jsonl"):
            for line in record.read_text().splitlines():
                exchange = json.loads(line)
                if exchange["method"] != "POST" or exchange["status"] != 200 or not exchange["answer"]:
                    continue
                answer = json.loads(exchange["answer"])
                if isinstance(answer, dict) and str(answer.get("id", "")).startswith("aen"):
                    answered.append(answer["id"])  # the org's enrolment answer
        if len(answered) != 1:
            raise SystemExit("the org answered %d enrolments before the kill" % len(answered))

        recorded = len(home.usage_events())
        started = home.start()
        home.launched(started)
        completed = "The records of an enrollment that ended before they were stored were made from the device SDK's"
        wait_for(lambda: started.alive() and started.said(completed), 60, "the records completed")
        home.ended(started)
        events = home.usage_events()
        trace_id = start_reported(home, events[recorded:], "the completing start", mismatches=1)
        recorded = len(events)
        started = home.start()
        home.launched(started)
        home.ended(started)
        for line in (completed, "Failed to read org details", "Failed to get User details from local storage"):
            if started.said(line):
                raise SystemExit("the start after the completion said %r:\n%s" % (line, started.report()))
        if start_reported(home, home.usage_events()[recorded:], "the start after it", mismatches=0) != trace_id:
            raise SystemExit("the installation's trace identifier changed from one start to the next")
        print("OK: the enrolment %s, killed before its records, is an account of the device from the next start, "
              "which reported it after its launch's events, with the stored trace identifier" % answered[0])
    in_home(quarnel, body)


SCENARIOS = {"start-over": start_over, "start-over-add-account": start_over_add_account,
             "damaged-keychain": damaged_keychain, "tampered-key-check": tampered_key_check,
             "unreadable-keychain": unreadable_keychain, "signals": signals,
             "silent-keyring-waits": silent_keyring_waits, "defaults-files": defaults_files,
             "killed-enrolment": killed_enrolment}


if __name__ == "__main__":
    run_scenario(SCENARIOS, __doc__)
