"""The real application on a display when its keychain has been lost, damaged or interrupted, and when it is asked
to end by a signal.

    running_application_recovery.py start-over <quarnel executable> -
    running_application_recovery.py damaged-keychain <quarnel executable> -
    running_application_recovery.py signals <quarnel executable> -
    running_application_recovery.py silent-keyring-waits <quarnel executable> -

start-over: Quarnel starts in a private home with an unlocked Secret Service and ends; the user deletes the data
folder to start over, the Secret Service keeping the old master key. The next start makes a fresh keychain: the
old key's item is replaced by a new one (one item, another secret), the device SDK is set up and the record key pair
made; a third start finds everything as the second left it.

damaged-keychain: keychain.db replaced by garbage, or cut to its first bytes: the start sets the file aside (kept,
as keychain.db.unreadable-<time>) and makes a fresh keychain; the records sealed under the old keys are wiped as
they are found and the device SDK is set up on empty records. keychain.db cut short inside (its pages partly
there), and a keychain whose master key the Secret Service no longer holds: the start offers the key reset (the
key-corruption screen), and no store file changes.

signals: SIGTERM, SIGINT and SIGHUP once the launch is done, and SIGTERM while it starts (once it has logged its
version): Quarnel ends with status 0,
its keychain's log written back into the database (no -wal file left, or an empty one), its runtime socket removed;
the next start finds the keychain's items and its key as they were.

silent-keyring-waits: with a Secret Service that never answers, Quarnel's window is there, showing the launch's
waiting screen, before the key step has heard anything from the service; once the bus call's short time-out has
passed, the first start keeps its key in a file and launches (a keychain kept in the Secret Service would name the
cause instead). The time to the window is printed.

Every wait is bounded.
"""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from running_application import (Started, run_scenario, silent_secret_service, store_files,  # noqa: E402
                                 top_level_windows, unlock_keyring, wait_for, without_loopback)
from desktop_session import private_home_environment  # noqa: E402

LAUNCHED = "Initialization complete"
BROKEN_LAUNCH = ("Key pair generation failed", "Device SDK set-up failed")
RESET_OFFERED = "The keychain holds items that no master key at hand opens; the key reset is offered"
NOT_A_DATABASE = "The keychain database is not a database; it is set aside and a new one is made"
NO_SECRET_SERVICE = "The keychain cannot be reached; the launch waits for it: no Secret Service answers"
WAITING_SCREEN_SHOWN = "The window shows the launch's waiting screen"
SDK_SET_UP = "sdk initialization complete"
SET_UP_AGAIN = "the device SDK is set up once more"


class Home:
    """A private home whose session bus has an unlocked Secret Service, with the loopback server off."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.environment = private_home_environment(self.folder)
        unlock_keyring(self.environment)
        without_loopback(self.folder / "managed")
        self.data = self.folder / "data" / "quarnel"
        self.database = self.data / "keychain.db"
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

    def ended(self, started, number=signal.SIGTERM):
        """Asks Quarnel to end with the signal; it must end with status 0 and leave its stores closed."""
        started.process.send_signal(number)
        status = started.process.wait(timeout=60)
        if status != 0:
            raise SystemExit("Quarnel ended with %d on %s:\n%s" % (status, signal.Signals(number).name,
                                                                      started.report()))
        wal = pathlib.Path(str(self.database) + "-wal")
        if wal.exists() and wal.stat().st_size:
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


def in_home(quarnel, body):
    with tempfile.TemporaryDirectory() as folder:
        home = Home(folder)
        home.quarnel = quarnel
        body(home)


def first_start(home):
    started = home.start()
    home.launched(started)
    wait_for(lambda: home.sql("SELECT count(*) FROM items") != "0", 60, "the first start's keychain items")
    home.ended(started)


def start_over(quarnel, _):
    def body(home):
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
            print("OK: %s: set aside and made anew" % what)
        in_home(quarnel, body)

    def offered(what, damage):
        def body(home):
            first_start(home)
            damage(home)
            before = store_files(home.folder / "data")
            started = home.start()
            wait_for(lambda: started.alive() and started.said(RESET_OFFERED), 110, what + ": the key reset offered")
            wait_for(lambda: top_level_windows("quarnel"), 60, "Quarnel's window")
            home.ended(started)
            changed = sorted(name for name, data in store_files(home.folder / "data").items()
                             if before.get(name) != data)
            if changed:
                raise SystemExit("%s: store files changed without the user's word: %r" % (what, changed))
            print("OK: %s: the key reset is offered and nothing changed" % what)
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
    offered("cut short inside", cut_inside)
    offered("master key gone from the Secret Service", key_gone)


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
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        environment = private_home_environment(folder)
        without_loopback(folder / "managed")
        with silent_secret_service(environment):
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


SCENARIOS = {"start-over": start_over, "damaged-keychain": damaged_keychain, "signals": signals,
             "silent-keyring-waits": silent_keyring_waits}


if __name__ == "__main__":
    run_scenario(SCENARIOS, __doc__)
