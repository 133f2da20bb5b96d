"""Every road of the real application walked with the keyboard alone, on a virtual display, while a screen reader
reads along.

    keyboard_roads.py <road> <quarnel executable> <enrolled-home holder>

The keys go in by xdotool to the window that has the input focus, as a user's keyboard sends them; nothing is
clicked. What the application shows is read as a screen reader reads it: Qt's accessibility tree on the
accessibility bus (at-spi2-core's bus launcher on the test's session bus, read over D-Bus), with the names and roles
of the controls and the one that has the focus. At every step the focus must be on a control the screen shows,
inside the window, with a name. Links and settings tools are stand-ins on the PATH that note what they were asked to
open.

consent, fingerprint, settings, device-health and help-links run Quarnel in the holder's enrolled home (one account
at the fake org). add-account and account-removal run it in a fresh home whose user adds an account of an org that
signs in at a real OpenID provider (oidc_provider_peer.mjs, with the fake org's authenticator endpoints): the
browser's stand-in hands the sign-in page to Chromium (browser_signin.mjs), which signs in as a user would.

consent: while the user types in another window, a REQUIRED challenge of the org brings its consent screen forward
without taking the keys: a Return typed there answers nothing. The user turns to Quarnel's window, whose focus is on
"No, it's not me": Return answers no (the org receives the denial), and on the next challenge's screen Shift+Tab to
"Yes, it's me" and Space answer yes (the org receives the approval).

fingerprint: the account's details by keys, "Turn on fingerprint" by Return: without a fingerprint reader (no
fingerprint daemon on the system bus) the flow ends as it does on a machine without one, or the screen says that no
reader was found; Back by keys returns to the account list.

settings: the settings button by keys; Tab enters the theme choice at the chosen theme, each theme is chosen by the
arrow keys, and the next Tab leaves the choice; the diagnostics box on and off by Space: each choice is in the
defaults file; Escape goes back to the account list.

device-health: the device-health button by keys; each row's action by keys starts the desktop's settings tool or
the browser (their stand-ins note their arguments), or tells the user what to do in a message closed by Return;
Escape goes back.

help-links: "What is this?" on device health and "Don't know your sign-in URL?" on the sign-in URL screen, by keys:
the browser's stand-in is handed a help page that is there.

add-account: from the welcome, Get started, Next, the org's address typed into the sign-in URL field and Return;
the browser signs in; the fingerprint priming's Skip by keys; the account list then holds the new account.

account-removal: the account added as above; its card by keys, Return, "Remove account", Return: the question opens
on "Not now", and Escape leaves the account; the second time its "Remove account" by keys removes the account, and
the window returns to the welcome.

Every wait is bounded.
"""

import base64
import concurrent.futures
import contextlib
import json
import os
import pathlib
import plistlib
import subprocess
import sys
import tempfile
import time
import urllib.parse

import dbus

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from running_application import (BUNDLE_ID, PEERS, Started, enrolled_quarnel, org_control,  # noqa: E402
                                 read_line, run_scenario, top_level_windows, unlock_keyring, wait_for,
                                 without_loopback, write_png)
from desktop_session import accessibility_bus, private_home_environment  # noqa: E402
from side_by_side_challenges import (approvals, consent_given, logged_count, mint, post,  # noqa: E402
                                     token_transaction)

# AT-SPI's state bits (atspi-constants.h) that say where the focus is and whether a control is on the screen.
FOCUSED, SHOWING, VISIBLE = 12, 25, 30
ACCESSIBLE = "org.a11y.atspi.Accessible"
ROOT = "/org/a11y/atspi/accessible/root"
# The roles of what a user acts on.
CONTROL_ROLES = {"push button", "check box", "radio button", "text", "entry", "link", "toggle button", "combo box",
                 "list item", "table cell", "menu item", "page tab"}


class Node:
    """One object of the accessibility tree, as read once: its name, role, states and place on the screen."""

    def __init__(self, bus, owner, path):
        self.owner, self.path = owner, path
        proxy = bus.get_object(owner, path, introspect=False)
        accessible = dbus.Interface(proxy, ACCESSIBLE)
        properties = dbus.Interface(proxy, "org.freedesktop.DBus.Properties")
        self.name = str(properties.Get(ACCESSIBLE, "Name"))
        self.role = str(accessible.GetRoleName())
        low, high = accessible.GetState()
        self.states = int(low) | int(high) << 32
        self.children = [(str(child_owner), str(child_path)) for child_owner, child_path in accessible.GetChildren()]
        try:
            x, y, width, height = dbus.Interface(proxy, "org.a11y.atspi.Component").GetExtents(dbus.UInt32(0))
            self.extents = (int(x), int(y), int(width), int(height))
        except dbus.DBusException:
            self.extents = None

    def has(self, state):
        return bool(self.states >> state & 1)

    def __repr__(self):
        return "%s %r" % (self.role, self.name)


class ScreenReader:
    """Quarnel's windows as a screen reader reads them over the accessibility bus."""

    def __init__(self, environment):
        session = dbus.bus.BusConnection(environment["DBUS_SESSION_BUS_ADDRESS"])
        launcher = session.get_object("org.a11y.Bus", "/org/a11y/bus")
        self.bus = dbus.bus.BusConnection(str(launcher.GetAddress(dbus_interface="org.a11y.Bus")))
        session.close()

    def application(self):
        registry = Node(self.bus, "org.a11y.atspi.Registry", ROOT)
        for owner, path in registry.children:
            try:
                node = Node(self.bus, owner, path)
            except dbus.DBusException:
                continue  # an application that left
            if node.name.lower() == "quarnel":
                return node
        return None

    def nodes(self):
        """Every object of Quarnel's tree, depth first; none while it is not on the bus."""
        application = self.application()
        if application is None:
            return []
        found, pending = [], list(reversed(application.children))
        while pending and len(found) < 2000:
            owner, path = pending.pop()
            try:
                node = Node(self.bus, owner, path)
            except dbus.DBusException:
                continue  # gone while the tree was read
            found.append(node)
            pending.extend(reversed(node.children))
        return found

    def focused(self):
        focused = [node for node in self.nodes() if node.has(FOCUSED)]
        return focused[-1] if focused else None

    def dump(self):
        return "\n".join("%s%s" % ("* " if node.has(FOCUSED) else "  ", node) for node in self.nodes()
                         if node.has(SHOWING))


@contextlib.contextmanager
def screen_reader_bus(environment, folder):
    """The session's accessibility bus while the block runs, which Qt joins with QT_LINUX_ACCESSIBILITY_ALWAYS_ON."""
    with accessibility_bus(environment, folder):
        environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        yield


# The variable that names a sign-in's success page to the browser's stand-in.
SIGN_IN_SUCCESS = "KEYBOARD_ROAD_SIGN_IN_SUCCESS"


class StandIns:
    """Programs on the PATH in place of the desktop's link opener and settings tools: each notes its name and its
    arguments, one line per start, and succeeds."""

    PROGRAMS = ("xdg-open", "gnome-control-center", "gnome-software")

    def __init__(self, folder, environment):
        folder = pathlib.Path(folder) / "stand-ins"
        folder.mkdir()
        self.notes = folder / "started.txt"
        self.notes.touch()
        self.browser_log = folder / "browser.log"
        for name in self.PROGRAMS:
            program = folder / name
            script = '#!/bin/sh\nprintf "%%s\\n" "%s $*" >> "%s"\n' % (name, self.notes)
            if name == "xdg-open":
                # With a sign-in's success page named, the browser signs in on every web page it is handed.
                script += ('if [ -n "$%s" ]; then case "$1" in https://*) cd "%s" && nohup node browser_signin.mjs '
                           '"$1" "$%s" >> "%s" 2>&1 & esac; fi\n'
                           % (SIGN_IN_SUCCESS, PEERS, SIGN_IN_SUCCESS, self.browser_log))
            program.write_text(script)
            program.chmod(0o755)
        environment["PATH"] = str(folder) + os.pathsep + environment["PATH"]

    def started(self):
        return self.notes.read_text().splitlines()


class User:
    """The user at Quarnel's window with the keyboard, and a screen reader telling where the focus is."""

    def __init__(self, window, reader):
        self.window = window
        self.reader = reader
        self.geometry = window_geometry(window)

    def takes_the_window(self):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True, timeout=30)

    def press(self, *keys):
        """The keys, to whichever window has the input focus, as a keyboard sends them."""
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True, timeout=30)

    def types(self, text):
        subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "30", text], check=True, timeout=60)

    def focus(self):
        """The focused control, checked: shown inside the window, with a name and a role a user acts on."""
        node = self.reader.focused()
        if node is None:
            raise SystemExit("no control has the focus; the screen reads:\n" + self.reader.dump())
        problems = []
        if not (node.has(SHOWING) and node.has(VISIBLE)):
            problems.append("is not shown")
        if not node.name.strip():
            problems.append("has no name")
        if node.role not in CONTROL_ROLES:
            problems.append("is a %s, not a control" % node.role)
        if node.extents is not None:
            x, y, width, height = node.extents
            left, top, window_width, window_height = self.geometry
            if width <= 0 or height <= 0 or x < left or y < top or x + width > left + window_width or \
                    y + height > top + window_height:
                problems.append("lies at %r, outside the window at %r" % (node.extents, self.geometry))
        if problems:
            raise SystemExit("the focused %r %s; the screen reads:\n%s" % (node, ", ".join(problems),
                                                                          self.reader.dump()))
        return node

    def focus_comes_to(self, matches, what, seconds=60):
        """Waits until the focus is on the control that matches, and checks it."""
        seen = []

        def there():
            node = self.reader.focused()
            seen[:] = [node]
            return node is not None and matches(node)
        try:
            wait_for(there, seconds, what)
        except SystemExit:
            raise SystemExit("the focus did not come to %s (it is on %r); the screen reads:\n%s"
                             % (what, seen[0] if seen else None, self.reader.dump()))
        return self.focus()

    def moves_to(self, matches, what, key="Tab", steps=25):
        """Presses the key (Tab by default) until the focus is on the control that matches; every control passed on
        the way is checked as it takes the focus."""
        passed = []
        node = self.focus()
        for _ in range(steps):
            if matches(node):
                return node
            before = (node.owner, node.path)
            self.press(key)
            node = self.focus_comes_to(lambda now: (now.owner, now.path) != before, "the next control after %r"
                                       % node, seconds=30)
            passed.append(node)
            if len(passed) > 1 and (node.owner, node.path) == (passed[0].owner, passed[0].path) and \
                    not matches(node):
                break
        raise SystemExit("%s never took the focus; %s went through %r" % (what, key, passed))

    def screen_shows(self, text, seconds=60):
        """Waits until a shown object reads the text (a title, a label, a button)."""
        self.shows(lambda node: text in node.name, "the screen that reads " + repr(text), seconds)

    def shows(self, matches, what, seconds=60):
        """Waits until a shown object matches."""
        def shown():
            return any(node.has(SHOWING) and matches(node) for node in self.reader.nodes())
        try:
            wait_for(shown, seconds, what)
        except SystemExit:
            raise SystemExit("no shown object is %s; the screen reads:\n%s" % (what, self.reader.dump()))


def window_geometry(window):
    """The window's place on the screen and its size: (x, y, width, height)."""
    info = subprocess.run(["xwininfo", "-id", window], check=True, timeout=30, capture_output=True,
                          text=True).stdout
    fields = {}
    for line in info.splitlines():
        name, _, value = line.strip().partition(":")
        fields[name] = value.strip()
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]), int(fields["Width"]),
            int(fields["Height"]))


def named(name, role="push button"):
    return lambda node: node.name == name and (role is None or node.role == role)


@contextlib.contextmanager
def keyboard_user(quarnel, holder_executable):
    """Quarnel in the holder's enrolled home with the screen reader's bus and the stand-ins: answers (world,
    environment, port, user, stand-ins) once its window shows the account list."""
    with tempfile.TemporaryDirectory() as folder:
        environment = os.environ
        saved = dict(os.environ)
        try:
            stand_ins = StandIns(folder, environment)
            with screen_reader_bus(environment, folder):
                reader = ScreenReader(environment)
                with enrolled_quarnel(quarnel, holder_executable, "through the keyboard's road") as (
                        world, quarnel_environment, port):
                    windows = top_level_windows("quarnel")
                    if len(windows) != 1:
                        raise SystemExit("Quarnel shows %d windows" % len(windows))
                    wait_for(reader.application, 60, "Quarnel on the accessibility bus")
                    user = User(windows[0], reader)
                    yield world, quarnel_environment, port, user, stand_ins
        finally:
            os.environ.clear()
            os.environ.update(saved)


ACCOUNT_EMAIL = "ada@example.test"
YES, NO = "Yes, it's me", "No, it's not me"
QUESTION = "Are you trying to sign in?"
# The e-mail address of the user the provider signs in (login "ann").
ADDED_EMAIL = "ann@acme.example"


def account_card(node):
    return node.role == "push button" and ACCOUNT_EMAIL in node.name


def on_the_account_list(user):
    """Waits for the account list with the account's card, the user's focus in the window."""
    user.shows(account_card, "the account's card")
    user.takes_the_window()
    return user.focus_comes_to(lambda node: True, "a control of the account list")


def defaults(world):
    """The application's defaults file, as stored."""
    path = pathlib.Path(world["config"]) / "quarnel" / (BUNDLE_ID + ".plist")
    with open(path, "rb") as stored:
        return plistlib.load(stored)


def consent(quarnel, holder_executable):
    with keyboard_user(quarnel, holder_executable) as (world, environment, port, user, _):
        control = org_control(world)
        on_the_account_list(user)
        # The user types in another window when the consent screen comes forward.
        elsewhere = subprocess.Popen(["xlogo"], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            other = wait_for(lambda: top_level_windows("XLogo"), 60, "the other window")[0]
            with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
                for answer in ("no", "yes"):
                    subprocess.run(["xdotool", "windowfocus", "--sync", other], check=True, timeout=30)
                    token = mint(world, "REQUIRED", exp=int(time.time()) + 300)
                    page = pool.submit(post, port, token, 300)
                    user.screen_shows(QUESTION)
                    # The window comes forward without taking the keys from the window the user types in: a
                    # Return meant for that one answers nothing.
                    if input_focus() != int(other, 16):
                        raise SystemExit("the consent screen took the input focus from the window the user typed in")
                    user.press("Return")
                    user.screen_shows(QUESTION)
                    if page.done():
                        raise SystemExit("a Return in another window answered the consent: %r" % page.result())
                    # The user turns to Quarnel's window: its focus is on the no.
                    user.takes_the_window()
                    user.focus_comes_to(named(NO), "the consent screen's no")
                    if answer == "no":
                        user.press("Return")
                    else:
                        user.moves_to(named(YES), "the yes", key="shift+Tab")
                        user.press("space")
                    status = page.result()
                    transaction = token_transaction(token)
                    given = [consent_given(check) for check in approvals(control, {transaction}).get(transaction, [])]
                    print("consent %s by keys: the page read %r, the org received %r" % (answer, status, given))
                    if answer == "yes" and (status != 200 or given != ["APPROVED_CONSENT_PROMPT"]):
                        raise SystemExit("the yes did not reach the org")
                    if answer == "no" and "APPROVED_CONSENT_PROMPT" in given:
                        raise SystemExit("the no approved the sign-in")
                    user.shows(account_card, "the account list")
        finally:
            elsewhere.terminate()
            elsewhere.wait(timeout=30)
        print("OK: the consent screen came forward with its focus on the no, keys typed in another window answered "
              "nothing, and the no and the yes were given by keys")


def input_focus():
    """The window that has the X input focus."""
    return int(subprocess.run(["xdotool", "getwindowfocus"], check=True, timeout=30, capture_output=True,
                              text=True).stdout.split()[0])


def account_details(user):
    """From the account list to the account's details, by keys."""
    on_the_account_list(user)
    user.moves_to(account_card, "the account's card")
    user.press("Return")
    user.screen_shows("Remove account")
    return user.focus()


def user_dialog_text(user):
    return " ".join(node.name for node in user.reader.nodes() if node.has(SHOWING))


# What turning the fingerprint on comes to on a machine without a fingerprint reader (no fingerprint daemon on the
# system bus): the flow ends, logged, or the screen says that no reader was found.
NO_READER_LOGGED = "System does not support biometrics"
NO_READER_SHOWN = "No fingerprint reader was found on this device"


def fingerprint(quarnel, holder_executable):
    with keyboard_user(quarnel, holder_executable) as (world, environment, port, user, stand_ins):
        account_details(user)
        user.moves_to(named("Turn on fingerprint"), "Turn on fingerprint")
        logged = logged_count(world, NO_READER_LOGGED)
        user.press("Return")

        def outcome():
            if logged_count(world, NO_READER_LOGGED) > logged:
                return "the flow ended without a reader (logged: %s)" % NO_READER_LOGGED
            if any(node.has(SHOWING) and NO_READER_SHOWN in node.name for node in user.reader.nodes()):
                return "the screen says: " + NO_READER_SHOWN
            return None
        print("Turn on fingerprint by Return: " + wait_for(outcome, 60, "the fingerprint's outcome"))
        user.focus_comes_to(lambda node: True, "a control after the fingerprint's outcome")
        user.moves_to(named("Back"), "the details' back")
        user.press("Return")
        user.shows(account_card, "the account list")
        user.focus()
        print("OK: Turn on fingerprint was reached and pressed by keys, and the details were left by keys")


THEMES = (("Light", "LIGHT"), ("Dark", "DARK"), ("System", "SYSTEM"))
DIAGNOSTICS = "Automatically keep crash reports for Velk support"


def settings(quarnel, holder_executable):
    with keyboard_user(quarnel, holder_executable) as (world, environment, port, user, stand_ins):
        on_the_account_list(user)
        user.moves_to(named("Settings"), "the settings button")
        user.press("Return")
        user.screen_shows("Theme")
        # Tab enters the theme choice at the chosen theme, System by default; an arrow key chooses the theme it
        # moves to, and the next Tab leaves the choice.
        names = [name for name, _ in THEMES]
        entered = user.moves_to(lambda node: node.role == "radio button", "the theme choice")
        if entered.name != "System":
            raise SystemExit("Tab entered the theme choice at %r, not at the chosen System" % entered.name)
        for name, stored in (THEMES[1], THEMES[0], THEMES[2]):
            key = "Right" if names.index(name) > names.index(user.focus().name) else "Left"
            user.moves_to(named(name, "radio button"), "the theme " + name, key=key)
            wait_for(lambda: defaults(world).get("Quarnel.Settings.Appearance") == stored, 30,
                     "the theme %s in the defaults file" % stored)
            print("the theme %s by %s: stored %r" % (name, key, stored))
        user.press("Tab")
        after = user.focus_comes_to(lambda node: node.role != "radio button", "a control after the theme choice",
                                    seconds=30)
        print("the next Tab left the theme choice for %r" % after.name)
        user.moves_to(named(DIAGNOSTICS, "check box"), "the diagnostics box")
        for ticked in (True, False):
            user.press("space")
            wait_for(lambda: defaults(world).get("Quarnel.Settings.ReportingEnabled") is ticked, 30,
                     "the diagnostics choice %r in the defaults file" % ticked)
            print("the diagnostics box by Space: stored %r" % ticked)
        user.press("Escape")
        user.shows(account_card, "the account list")
        user.focus()
        print("OK: each setting was changed by keys and stored; Escape went back to the account list")


def on_device_health(user):
    """From the account list to the device-health screen, by keys, once it has judged the device."""
    on_the_account_list(user)
    user.moves_to(named("Device health"), "the device-health button")
    user.press("Return")
    user.screen_shows("What is this?")
    return user.focus()


def device_health(quarnel, holder_executable):
    with keyboard_user(quarnel, holder_executable) as (world, environment, port, user, stand_ins):
        on_device_health(user)
        actions = [node.name for node in user.reader.nodes()
                   if node.has(SHOWING) and node.role == "push button" and node.name not in ("Back", "What is this?")]
        print("device health offers %r" % actions)
        if not actions:
            raise SystemExit("device health offers no action; the screen reads:\n" + user.reader.dump())
        for action in actions:
            before = len(stand_ins.started())
            user.moves_to(named(action), "the action " + action)
            user.press("Return")
            # The desktop's settings tool or the browser is started; a message that says what to do is the other
            # outcome.
            wait_for(lambda: len(stand_ins.started()) > before or any(
                node.has(SHOWING) and node.role in ("alert", "dialog") for node in user.reader.nodes()), 60,
                "the action's outcome")
            if len(stand_ins.started()) > before:
                print("%s started %r" % (action, stand_ins.started()[before:]))
            else:
                user.focus()
                print("%s told the user: %s" % (action, user_dialog_text(user)))
                user.press("Return")
            user.screen_shows("What is this?")
        user.focus()
        user.press("Escape")
        user.shows(account_card, "the account list")
        print("OK: every device-health action was done by keys, and Escape went back")


def opened_help_page(stand_ins, before, what):
    """The help page the browser's stand-in was handed after the given count of starts: a file that exists."""
    wait_for(lambda: len(stand_ins.started()) > before, 60, "the browser for " + what)
    started = stand_ins.started()[before:]
    if len(started) != 1 or not started[0].startswith("xdg-open file://"):
        raise SystemExit("%s started %r" % (what, started))
    page = pathlib.Path(urllib.parse.unquote(urllib.parse.urlparse(started[0].split(" ", 1)[1]).path))
    if not page.is_file():
        raise SystemExit("%s opened %s, which is not there" % (what, page))
    print("%s opened %s" % (what, page))


def help_links(quarnel, holder_executable):
    with keyboard_user(quarnel, holder_executable) as (world, environment, port, user, stand_ins):
        on_device_health(user)
        user.moves_to(named("What is this?"), "the device-health help link")
        user.press("Return")
        opened_help_page(stand_ins, 0, "What is this?")
        user.focus()
        user.press("Escape")
        user.shows(account_card, "the account list")

        user.moves_to(named("Use another account"), "the add-account button")
        user.press("Return")
        user.focus_comes_to(lambda node: node.role == "text", "the sign-in URL field")
        user.moves_to(lambda node: "sign-in URL" in node.name and node.role == "push button",
                      "the sign-in URL help link")
        user.press("Return")
        opened_help_page(stand_ins, 1, "the sign-in URL help link")
        user.focus()
        user.press("Escape")
        user.shows(account_card, "the account list")
        print("OK: both help links were opened by keys, each on a page that is there")


def add_by_keys(user, address, stand_ins):
    """The add-account road from the welcome screen, by keys."""
    user.focus_comes_to(named("Get started"), "the welcome's Get started")
    user.press("Return")
    user.screen_shows("How it works")
    user.focus_comes_to(named("Next"), "the explanation's Next")
    user.press("Return")
    user.focus_comes_to(named("Sign-in URL", "text"), "the sign-in URL field")
    user.types(address)
    user.press("Return")
    user.screen_shows("Check your browser")
    user.focus()
    wait_for(stand_ins.started, 60, "the browser's sign-in")
    user.screen_shows("Fingerprint verification with Quarnel", seconds=180)
    user.focus_comes_to(named("Next"), "the fingerprint priming's Next")
    user.moves_to(named("Skip"), "the fingerprint priming's Skip")
    user.press("Return")
    # The account-added confirmation stays a moment; then the account list holds the new account.
    user.shows(lambda node: node.role == "push button" and ADDED_EMAIL in node.name, "the added account's card",
               seconds=180)
    user.focus_comes_to(lambda node: True, "a control of the account list")
    print("the account list reads:\n" + user.reader.dump())


def client_identifier(quarnel):
    """The application's public client identifier, as its build generated it."""
    values = pathlib.Path(quarnel).resolve().parents[1] / "generated" / "Platform" / "AppMetadataValues.h"
    for line in values.read_text().splitlines():
        if "kPublicClientIdentifier =" in line:
            return line.split('"')[1]
    raise SystemExit("no client identifier in " + str(values))


@contextlib.contextmanager
def provider_home(quarnel):
    """Quarnel in a fresh home (no account yet) whose browser signs in at the provider's org, with the screen
    reader's bus and the stand-ins: answers (the org's address, user, stand-ins) once its window is there."""
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        saved = dict(os.environ)
        started = None
        try:
            stand_ins = StandIns(folder, os.environ)
            with provider_sign_in_org(folder, client_identifier(quarnel)) as (address, authority, success), \
                    screen_reader_bus(os.environ, folder):
                home = folder / "home"
                home.mkdir()
                environment = private_home_environment(home)
                environment.update(SSL_CERT_FILE=authority, **{SIGN_IN_SUCCESS: success})
                unlock_keyring(environment)
                without_loopback(home / "managed")
                started = Started(quarnel, environment, home / "quarnel-errors.txt")
                window = wait_for(lambda: started.alive() and top_level_windows("quarnel"), 110, "Quarnel's window")
                reader = ScreenReader(environment)
                wait_for(reader.application, 60, "Quarnel on the accessibility bus")
                user = User(window[0], reader)
                user.takes_the_window()
                yield address, user, stand_ins
                started.alive()
        except BaseException:
            if started is not None:
                sys.stderr.write("Quarnel's standard error, its end:\n" + started.report())
            raise
        finally:
            if started is not None:
                started.stop()
            os.environ.clear()
            os.environ.update(saved)


def add_account(quarnel, _holder_executable):
    with provider_home(quarnel) as (address, user, stand_ins):
        add_by_keys(user, address, stand_ins)
        print("OK: an account was added by keys, from the welcome to the account list, signed in through the browser")


def added_card(node):
    return node.role == "push button" and ADDED_EMAIL in node.name


def account_removal(quarnel, _holder_executable):
    with provider_home(quarnel) as (address, user, stand_ins):
        add_by_keys(user, address, stand_ins)
        for answer in ("not now", "remove"):
            user.moves_to(added_card, "the added account's card")
            user.press("Return")
            user.screen_shows("Remove account")
            user.moves_to(named("Remove account"), "the details' Remove account")
            user.press("Return")
            user.screen_shows("Are you sure you want to remove this account?")
            user.focus_comes_to(named("Not now"), "the question's Not now")
            if answer == "not now":
                user.press("Escape")
                user.shows(added_card, "the account list")
                continue
            user.moves_to(named("Remove account"), "the question's Remove account")
            user.press("Return")
            # The enrollment is deleted at the org and on the device, and the window returns to its first screen:
            # the welcome, as no account is left.
            user.focus_comes_to(named("Get started"), "the welcome, once the account is removed", seconds=180)
            if any(added_card(node) for node in user.reader.nodes()):
                raise SystemExit("the removed account is still shown")
        print("OK: Escape said not now to the removal's question, and its Remove account by keys removed the "
              "account")


class CertificateAuthority:
    """A certificate authority of the test's own (openssl), and the loopback identities it issues."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.certificate = self.folder / "ca.pem"
        self.openssl("req", "-x509", *self.new_key("ca.key"), "-out", "ca.pem", "-days", "2",
                     "-subj", "/CN=Keyboard Road Test CA")

    @staticmethod
    def new_key(name):
        return ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", name]

    def openssl(self, *arguments):
        subprocess.run(["openssl", *arguments], cwd=self.folder, check=True, timeout=60, capture_output=True)

    def issue(self, name):
        """A server identity for 127.0.0.1 and localhost: (certificate, key)."""
        (self.folder / (name + ".ext")).write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        self.openssl("req", "-new", *self.new_key(name + ".key"), "-out", name + ".csr", "-subj", "/CN=" + name)
        self.openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                     "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")
        return str(self.folder / (name + ".pem")), str(self.folder / (name + ".key"))


def tiny_png():
    """A 1 x 1 PNG: the org's logo."""
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "logo.png"
        write_png(path, (1, 1, [b"\x20\x60\xa0"]))
        return path.read_bytes()


class Peer:
    """A test peer that prints "READY <port>" once it serves."""

    def __init__(self, command, folder, name):
        self.log = pathlib.Path(folder) / (name + ".log")
        with open(self.log, "wb") as errors:
            self.process = subprocess.Popen(command, cwd=str(PEERS), stdout=subprocess.PIPE, stderr=errors,
                                            text=True)
        line = read_line(self.process.stdout, 60, name)
        if not line.startswith("READY "):
            raise SystemExit("%s said %r:\n%s" % (name, line, self.log.read_text(errors="replace")))
        self.port = int(line.split()[1])

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


# The application's OIDC redirect port, and the resource the provider's access tokens are for.
OIDC_REDIRECT_PORT = 65112
ACCESS_TOKEN_RESOURCE = "urn:quarnel-test:org-api"


@contextlib.contextmanager
def provider_sign_in_org(folder, client_id):
    """An org whose users sign in at a real OpenID provider (oidc_provider_peer.mjs) in Chromium, and whose
    authenticator endpoints are the fake org's: the provider serves the org's document (naming the fake org) and logo,
    and its access tokens are what the fake org takes to enroll the user. Answers (the address the user types, the
    certificate authority the application must trust, the prefix of the sign-in's success page)."""
    folder = pathlib.Path(folder) / "provider-org"
    folder.mkdir()
    authority = CertificateAuthority(folder)
    authenticator = {"id": "aut1", "key": "quarnel", "type": "app", "status": "ACTIVE", "name": "Quarnel",
                     "settings": {"userVerification": "preferred", "oauthClientId": client_id},
                     "_links": {"enroll": {"href": "${BASE}/idp/authenticators"}},
                     "_embedded": {"methods": [{"type": "push", "status": "ACTIVE"},
                                               {"type": "signed_nonce", "status": "ACTIVE"}]}}
    (folder / "org.json").write_text(json.dumps({"orgId": "00o-acme", "tokens": {},
                                                 "authenticators": {"quarnel": [authenticator]},
                                                 "appAuthenticatorConfiguration": {}}))
    certificate, key = authority.issue("org")
    org = Peer(["/usr/bin/python3", str(PEERS / "fake_org.py"), "--cert", certificate, "--key", key, "--config",
                str(folder / "org.json"), "--record", str(folder / "records.jsonl")], folder, "fake-org")
    provider = None
    try:
        org_base = "https://127.0.0.1:%d" % org.port
        keys = folder / "provider-keys.json"
        subprocess.run(["node", str(PEERS / "oidc_provider_peer.mjs"), "genkeys", str(keys)], cwd=str(PEERS),
                       check=True, timeout=60, capture_output=True)
        certificate, key = authority.issue("provider")
        options = {
            "clientId": client_id,
            "redirectUris": ["http://localhost:%d/" % OIDC_REDIRECT_PORT],
            "scopes": ["openid", "profile", "velk.authenticators.read", "velk.authenticators.manage.self"],
            "claims": {"openid": ["sub"], "profile": ["given_name", "family_name", "preferred_username", "idp"]},
            "accountClaims": {"given_name": "Ann", "family_name": "Example", "preferred_username": "{sub}@acme.example",
                              "idp": "00o-acme"},
            "tls": {"cert": certificate, "key": key},
            "accessTokenResource": ACCESS_TOKEN_RESOURCE,
            "documents": {"/.well-known/velk-organization": {"id": "00o-acme", "pipeline": "kpz",
                                                              "_links": {"organization": {"href": org_base}}}},
            "files": {"/api/v1/mobile/org/logo": {"contentType": "image/png",
                                                   "base64": base64.b64encode(tiny_png()).decode()}},
        }
        provider = Peer(["node", str(PEERS / "oidc_provider_peer.mjs"), "serve", str(keys), json.dumps(options)],
                        folder, "provider")
        issuer = "https://127.0.0.1:%d" % provider.port
        world = {"org": org_base, "authority": str(authority.certificate)}
        org_control(world)("POST", "/test/access-token-issuer",
                           {"issuer": issuer, "jwksUri": issuer + "/jwks", "audience": ACCESS_TOKEN_RESOURCE,
                            "caFile": str(authority.certificate)})
        yield issuer, str(authority.certificate), issuer + "/quarnel-auth/success"
    finally:
        if provider is not None:
            provider.stop()
        org.stop()


SCENARIOS = {"consent": consent, "account-removal": account_removal, "fingerprint": fingerprint,
             "settings": settings, "device-health": device_health, "help-links": help_links,
             "add-account": add_account}


if __name__ == "__main__":
    run_scenario(SCENARIOS, __doc__)
