"""The real application answering sign-in challenges that arrive side by side, from an org's pages and from a page
that names orgs which never answer.

    side_by_side_challenges.py consent-expiry <quarnel executable> <enrolled-home holder>
    side_by_side_challenges.py consent-answered <quarnel executable> <enrolled-home holder>
    side_by_side_challenges.py page-leaves-its-turn <quarnel executable> <enrolled-home holder>
    side_by_side_challenges.py silent-issuers <quarnel executable> <enrolled-home holder>

All run Quarnel in the holder's enrolled home (the fake org keeps the account's org up) on a virtual display.

consent-expiry: headless Chromium posts two, then six REQUIRED-mediation challenges of the org at once, as sign-in
pages in several tabs do. Each challenge is minted 40 s past its "exp": it still validates (the validator's 180 s of
leeway, the device SDK's 60 s of clock skew) and its sign-in asks for consent, but its turn at the consent screen
comes after its expiry, so it is answered at once without a screen (400), each of them in turn; one that finds the
org's four places taken is answered 503 at once. How many find them taken depends on how far apart the page's posts
arrive (an expired challenge ends quickly), so the check is that no more than those over four are refused. None of
them asks for the user's consent (the application logs no consent step); the page's time, which counts Chromium's
start on a busy machine too, is bounded only against a hang. Then the places are all free again: four challenges of
the org with user mediation NONE, posted at once, all read 200.

consent-answered: headless Chromium posts two, then six REQUIRED-mediation challenges of the org at once, and the
user answers each consent screen as it comes, with the keyboard (xdotool, on the window with the input focus, where
the screen opens with the focus on its no button: Shift+Tab to the yes, and Space): each one shows once the earlier
one has been answered. Of the two,
both last 300 s, and both are answered 200 in turn. Of the six, three last 300 s and three are minted 40 s past their
"exp" (they validate, within the leeways); those over the org's four places are answered 503 at once (at most two:
a late one that ends before the last ones come frees its place); the admitted late ones, whose turns come after their
expiry, are answered 400 without a screen. The consent screen is known by its pixels: the first screen the window
shows, drawn and still, once a sign-in has asked for its device signals (its consent comes next); the later ones
match it. The org must have received one answer for each challenge read 200, carrying the user's approval, and none
for any other. Then four challenges with user mediation NONE posted at once all read 200: every place is free again.

page-leaves-its-turn: a REQUIRED challenge of the org shows its consent screen; three more, posted each on a
connection of its own, wait for their turns (the org's four places are taken); their pages then close their
connections. Their places come free: three challenges with user mediation NONE posted together next all read 200.
The user answers the screen shown (200), then a fifth REQUIRED challenge's screen is the next one the window shows:
its yes reaches the org for it. The org receives answers for those five and nothing for the three that left.

silent-issuers: a page posts challenges naming eight issuers whose hosts accept connections and never answer, 50 a
second for 30 s, while the enrolled org's own challenges (user mediation NONE) come every 1.5 s: each of these must
read 200. Three of the org's challenges right after the flood must read 200 too.

Each prints its figures. Every wait is bounded.
"""

import base64
import concurrent.futures
import json
import os
import pathlib
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from running_application import (PEERS, enrolled_quarnel, log_file, org_control, run_scenario,  # noqa: E402
                                 top_level_windows, wait_for)

# What the application logs when a sign-in asks for its device signals (right before its consent), and when the
# sign-in of a page that left has ended (its place is free once that main-queue work is done).
SIGNALS_ASKED = "SignalsRequestedEvent"
CONSENT_ASKED = "UserConsentEvent"
# Longer than any wait of a challenge that ends as it should, shorter than the page's own time-out: a hang.
PAGE_HANG_SECONDS = 240
PAGE_LEFT = "The page closed its connection before its sign-in ended"
# How long past their "exp" the REQUIRED challenges are minted, in seconds.
MINTED_PAST_EXPIRY = 40
PAGE_ORIGIN = "http://127.0.0.1:8443"


def mint(world, mediation, **claims):
    """A challenge of the holder's org: its token."""
    claims.update(aud=world["clientId"], userMediation=mediation)
    return org_control(world)("POST", "/test/challenges", {"claims": claims})["token"]


def page_posts_together(environment, port, tokens):
    """Chromium's page posts the tokens at once; answers each one's status (or error), in order, and the seconds
    the page took."""
    began = time.monotonic()
    page = subprocess.run(["node", str(PEERS / "loopback_page.mjs"), str(port), "--challenges-together", *tokens],
                          env=environment, timeout=300, capture_output=True, text=True)
    if page.returncode != 0:
        raise SystemExit("the page failed:\n" + page.stdout + page.stderr)
    outcome = json.loads(page.stdout[page.stdout.index("{"):])
    return [result.get("status", result.get("error")) for result in outcome["results"]], time.monotonic() - began


def consent_expiry(quarnel, holder_executable):
    with enrolled_quarnel(quarnel, holder_executable) as (world, environment, port):
        for together in (2, 6):
            expiry = int(time.time()) - MINTED_PAST_EXPIRY
            tokens = [mint(world, "REQUIRED", exp=expiry) for _ in range(together)]
            consents = logged_count(world, CONSENT_ASKED)
            statuses, seconds = page_posts_together(environment, port, tokens)
            ended_after = time.time() - expiry
            print("%d REQUIRED challenges at once, their turns after their expiry: %r in %.1f s, %.0f s past exp"
                  % (together, statuses, seconds, ended_after))
            if logged_count(world, CONSENT_ASKED) != consents:
                raise SystemExit("a challenge past its expiry asked for the user's consent")
            if seconds > PAGE_HANG_SECONDS:
                raise SystemExit("the challenges took %.1f s to end" % seconds)
            refused = statuses.count(503)
            if statuses.count(400) + refused != together or refused > max(together - 4, 0):
                raise SystemExit("expected 400 for each, or 503 for at most %d over the org's four places; the page "
                                 "read %r" % (max(together - 4, 0), statuses))
        # Every place of the org is free again.
        statuses, seconds = page_posts_together(environment, port, [mint(world, "NONE") for _ in range(4)])
        print("then 4 challenges with mediation NONE at once: %r in %.1f s" % (statuses, seconds))
        if statuses != [200] * 4:
            raise SystemExit("the places did not come free: %r" % statuses)
        print("OK: every admitted challenge ended with its answer, and its place came free")


def window_pixels(window):
    """The window's pixels as xwd writes them (header included: the window's place and size do not change)."""
    return subprocess.run(["xwd", "-silent", "-id", window], check=True, timeout=30, capture_output=True).stdout


def alike(first, second):
    """Whether two captures show the same screen: the same size, and at most one byte in 100 differs (a focus ring
    drawn or not as the window has the input focus or not; another screen differs in several in 100)."""
    if len(first) != len(second):
        return False
    differing = sum(1 for a, b in zip(first[::7], second[::7]) if a != b)
    return differing * 100 <= len(first[::7])


def approvals(control, transactions):
    """The org's checks of answers to the given transactions: {transaction: [check, ...]}."""
    checks = {}
    for check in control("GET", "/test/verifications"):
        transaction = check.get("claims", {}).get("tx")
        if transaction in transactions:
            checks.setdefault(transaction, []).append(check)
    return checks


# How long the window's pixels stay the same before its screen counts as drawn, in seconds.
STILL_SECONDS = 1.5


def still_pixels(window, condition=lambda pixels: True, what="the window to stop changing", seconds=120):
    """The window's pixels once they have stayed the same for STILL_SECONDS (a screen under a busy processor is drawn
    in steps) and meet the condition, within the seconds given."""
    shots = []

    def still():
        pixels = window_pixels(window)
        now = time.monotonic()
        if not shots or pixels != shots[-1][1]:
            shots.append((now, pixels))
        return now - shots[-1][0] >= STILL_SECONDS and condition(pixels)
    wait_for(still, seconds, what)
    return shots[-1][1]


class ConsentScreens:
    """The user at the window: answers yes, by keyboard, to each consent screen the window shows."""

    def __init__(self, window, control):
        self.window = window
        self.control = control
        self.look = None  # the consent screen's pixels, once seen
        self.pressed = 0

    def learn(self, before, asked):
        """The first screen the window shows still, other than `before` (the window, still, when the challenges
        were posted), once a sign-in has asked for its device signals (`asked` answers whether one has; its
        consent step comes next), is the consent screen. It waits for the browser's start too: bounded only against
        a hang."""
        self.look = still_pixels(self.window, lambda pixels: asked() and not alike(pixels, before),
                                 "the first consent screen", PAGE_HANG_SECONDS)

    def shows(self):
        return alike(window_pixels(self.window), self.look)

    def answer_yes(self, transactions):
        """Steps back from the no to the yes and presses it (Shift+Tab, Space) on the screen shown, once drawn, then
        waits until the org has one more answer among the transactions: the keys have been taken, and that screen has
        gone."""
        still_pixels(self.window, lambda pixels: alike(pixels, self.look), "the consent screen, drawn")
        answered = sum(len(checks) for checks in approvals(self.control, transactions).values())
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True, timeout=30)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "shift+Tab", "space"], check=True, timeout=30)
        self.pressed += 1
        wait_for(lambda: sum(len(checks) for checks in approvals(self.control, transactions).values()) > answered,
                 120, "the org's answer after a yes")


def answer_as_they_come(world, environment, port, window, screens, tokens):
    """Chromium posts the tokens at once while the user answers every consent screen that shows; answers the
    statuses the page read, in the order of the tokens."""
    transactions = {token_transaction(token) for token in tokens}
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        before = still_pixels(window)
        asked = logged_count(world, SIGNALS_ASKED)
        page = pool.submit(page_posts_together, environment, port, tokens)
        if screens.look is None:
            screens.learn(before, lambda: logged_count(world, SIGNALS_ASKED) > asked)
        # Each screen is answered once it shows; the page is done once every challenge has its answer. The first
        # screen waits for the browser's start too, which a busy machine can make long: bounded only against a hang.
        while True:
            wait_for(lambda: page.done() or screens.shows(), PAGE_HANG_SECONDS,
                     "a consent screen or the page's answers")
            if page.done():
                break
            screens.answer_yes(transactions)
        statuses, _ = page.result()
    return statuses


def consent_given(check):
    """The consent an answer the org checked carries."""
    return check["claims"].get("challengeResponseContext", {}).get("userConsent")


def token_transaction(token):
    payload = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))["transactionId"]


def consent_screens_of(world):
    """The org's control, Quarnel's one window and a reader of the consent screens it shows."""
    control = org_control(world)
    windows = top_level_windows("quarnel")
    if len(windows) != 1:
        raise SystemExit("Quarnel shows %d windows" % len(windows))
    return control, windows, ConsentScreens(windows[0], control)


def consent_answered(quarnel, holder_executable):
    with enrolled_quarnel(quarnel, holder_executable) as (world, environment, port):
        control, windows, screens = consent_screens_of(world)
        for lasting, late in ((2, 0), (3, 3)):
            now = int(time.time())
            long_tokens = [mint(world, "REQUIRED", exp=now + 300) for _ in range(lasting)]
            late_tokens = [mint(world, "REQUIRED", exp=now - MINTED_PAST_EXPIRY) for _ in range(late)]
            tokens = long_tokens + late_tokens
            pressed_before = screens.pressed
            statuses = answer_as_they_come(world, environment, port, windows[0], screens, tokens)
            pressed = screens.pressed - pressed_before
            print("%d REQUIRED challenges at once (%d lasting, %d past their expiry): %r, %d screens answered"
                  % (len(tokens), lasting, late, statuses, pressed))
            # Those over the org's four places are refused; a late one ended before the last ones came frees its
            # place for one of them.
            most_busy = max(0, len(tokens) - 4)
            wrong = [(kind, status) for kind, status in zip(["lasting"] * lasting + ["late"] * late, statuses)
                     if status not in ({"lasting": 200, "late": 400}[kind], 503)]
            if wrong or statuses.count(503) > most_busy:
                raise SystemExit("expected 200 for the lasting ones and 400 for the late ones, at most %d of them "
                                 "503; the page read %r" % (most_busy, statuses))
            read_200 = {token_transaction(token) for token, status in zip(tokens, statuses) if status == 200}
            if pressed != len(read_200):
                raise SystemExit("%d screens were answered for %d challenges read 200" % (pressed, len(read_200)))
            checks = approvals(control, {token_transaction(token) for token in tokens})
            if set(checks) != read_200 or any(
                    len(found) != 1 or not found[0].get("ok") or
                    consent_given(found[0]) != "APPROVED_CONSENT_PROMPT" for found in checks.values()):
                raise SystemExit("the org's answers: %r, for the challenges read 200: %r" % (checks, read_200))
        # Every place of the org is free again.
        statuses, seconds = page_posts_together(environment, port, [mint(world, "NONE") for _ in range(4)])
        print("then 4 challenges with mediation NONE at once: %r in %.1f s" % (statuses, seconds))
        if statuses != [200] * 4:
            raise SystemExit("the places did not come free: %r" % statuses)
        print("OK: each consent screen came in turn and its yes reached the org; the late ones ended expired")


def open_post(port, token):
    """A page's POST of one challenge on a connection of its own, left open for its answer."""
    body = json.dumps({"challengeRequest": token}).encode()
    connection = socket.create_connection(("127.0.0.1", port), timeout=30)
    connection.sendall(b"POST /challenge HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: %s\r\n"
                       b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                       % (port, PAGE_ORIGIN.encode(), len(body)) + body)
    return connection


class LogFollower:
    """Quarnel's log as it grows. Once the log reaches its size limit, a new empty file is renamed over its name; the
    old file, still open here, is read to its end first, so every line written is read once and counts only grow."""

    def __init__(self, path):
        self.path = path
        self.file = None
        self.text = b""

    def read(self):
        if self.file is None:
            try:
                self.file = open(self.path, "rb")
            except FileNotFoundError:
                return self.text
        self.text += self.file.read()
        try:
            replaced = os.stat(self.path).st_ino != os.fstat(self.file.fileno()).st_ino
        except FileNotFoundError:
            replaced = False
        if replaced:
            self.text += self.file.read()  # what the old file took after the read above, before the new one came
            self.file.close()
            self.file = None
            return self.read()
        return self.text


def logged_count(world, text):
    """How many times Quarnel has logged text since it started in this world."""
    follower = world.setdefault("log follower", LogFollower(log_file(world["data"])))
    return follower.read().count(text.encode())


def page_leaves_its_turn(quarnel, holder_executable):
    with enrolled_quarnel(quarnel, holder_executable) as (world, environment, port):
        control, windows, screens = consent_screens_of(world)
        lasting = int(time.time()) + 300
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            shown = mint(world, "REQUIRED", exp=lasting)
            before = still_pixels(windows[0])
            asked = logged_count(world, SIGNALS_ASKED)
            answered = pool.submit(post, port, shown, 300)
            screens.learn(before, lambda: logged_count(world, SIGNALS_ASKED) > asked)
            # Three more wait for their turns once their sign-ins have asked for the consent.
            asked = logged_count(world, SIGNALS_ASKED)
            leaving = [mint(world, "REQUIRED", exp=lasting) for _ in range(3)]
            connections = [open_post(port, token) for token in leaving]
            wait_for(lambda: logged_count(world, SIGNALS_ASKED) >= asked + 3, 120,
                     "the three waiting challenges' sign-ins to ask for their device signals")
            for connection in connections:
                connection.close()
            wait_for(lambda: logged_count(world, PAGE_LEFT) >= 3, 120, "the three ends of the pages that left")
            # Their places are free.
            freed = [mint(world, "NONE") for _ in range(3)]
            statuses, _ = page_posts_together(environment, port, freed)
            print("with one screen shown and three pages gone, 3 challenges with mediation NONE at once: %r"
                  % statuses)
            if statuses != [200] * 3:
                raise SystemExit("the places of the pages that left did not come free: %r" % statuses)
            wait_for(screens.shows, 60, "the first challenge's consent screen, still shown")
            screens.answer_yes({token_transaction(shown)})
            if answered.result() != 200:
                raise SystemExit("the answered challenge read %r" % answered.result())
            # The next screen the window shows is the next challenge's, not one of those that left.
            last = mint(world, "REQUIRED", exp=lasting)
            last_status = pool.submit(post, port, last, 300)
            wait_for(lambda: last_status.done() or screens.shows(), 180, "the last challenge's consent screen")
            screens.answer_yes({token_transaction(last)})
            if last_status.result() != 200:
                raise SystemExit("the last challenge read %r" % last_status.result())
        checks = approvals(control, {token_transaction(token) for token in [shown, last] + leaving + freed})
        expected = {token_transaction(token) for token in [shown, last] + freed}
        if set(checks) != expected or any(len(found) != 1 or not found[0].get("ok") for found in checks.values()):
            raise SystemExit("the org's answers: %r; expected one for each of %r" % (checks, sorted(expected)))
        print("OK: the pages that left freed their places and reached the org with nothing; the screens that "
              "followed were the challenges' still there")


def unsigned_token(header, claims):
    """A compact token with the header and claims given and a signature nobody can check."""
    def part(value):
        return base64.urlsafe_b64encode(json.dumps(value).encode()).rstrip(b"=").decode()
    return part(header) + "." + part(claims) + ".c2lnbmF0dXJl"


class SilentHosts:
    """TCP listeners on 127.0.0.1 whose connections the kernel accepts and nobody ever answers."""

    def __init__(self, count):
        self.sockets = []
        for _ in range(count):
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(4096)
            self.sockets.append(listener)
        self.issuers = ["https://127.0.0.1:%d" % listener.getsockname()[1] for listener in self.sockets]

    def close(self):
        for listener in self.sockets:
            listener.close()


# The loopback server closes a connection that has not sent its whole request this many seconds after it opened.
SERVER_IDLE_SECONDS = 10


def post(port, token, timeout):
    """The page's POST of one challenge, sent whole in one write as Chromium sends it after its preflight: the status
    read, or the error's name. A connection that could not send its whole request until the server's idle time-out had
    passed (a client starved of a processor) was closed by the server as it should be: that one answers "late"."""
    body = json.dumps({"challengeRequest": token}).encode()
    request = (b"POST /challenge HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: %s\r\n"
               b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n"
               % (port, PAGE_ORIGIN.encode(), len(body)) + body)
    # Taken before the connection is asked for: the server may accept it, and start its idle time-out, before this
    # thread runs again to see it connected.
    asked = time.monotonic()
    connected = False
    sent = None
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
            connected = True
            connection.sendall(request)
            sent = time.monotonic()
            answer = b""
            while b"\n" not in answer:
                chunk = connection.recv(4096)
                if not chunk:
                    raise ConnectionAbortedError("the connection ended before a status line")
                answer += chunk
        status = answer.split(b"\n", 1)[0].split()
        return int(status[1]) if len(status) > 1 and status[1].isdigit() else "a status line of another shape"
    except OSError as error:
        if connected and (sent or time.monotonic()) - asked >= SERVER_IDLE_SECONDS:
            return "late"
        return type(error).__name__


def silent_issuers(quarnel, holder_executable):
    hosts = SilentHosts(8)
    try:
        with enrolled_quarnel(quarnel, holder_executable) as (world, environment, port):
            flood_seconds, rate = 30, 50
            flood = {}
            lock = threading.Lock()
            stop = threading.Event()

            def count(status):
                with lock:
                    flood[status] = flood.get(status, 0) + 1

            with concurrent.futures.ThreadPoolExecutor(max_workers=96) as pool:
                def attack():
                    began = time.monotonic()
                    sent = 0
                    while not stop.is_set() and time.monotonic() - began < flood_seconds:
                        now = int(time.time())
                        issuer = hosts.issuers[sent % len(hosts.issuers)]
                        token = unsigned_token({"alg": "RS256", "kid": "k1", "typ": "velk-devicebind+jwt"},
                                               {"iss": issuer, "aud": world["clientId"], "orgId": "00o-silent",
                                                "iat": now, "nbf": now, "exp": now + 300,
                                                "transactionId": "silent-%d" % sent, "userMediation": "NONE"})
                        pool.submit(lambda t=token: count(post(port, t, 120)))
                        sent += 1
                        time.sleep(max(0.0, began + sent / rate - time.monotonic()))
                    return sent

                attacker = pool.submit(attack)
                enrolled = []
                began = time.monotonic()
                while time.monotonic() - began < flood_seconds:
                    enrolled.append(post(port, mint(world, "NONE"), 60))
                    time.sleep(1.5)
                sent = attacker.result()
                after = [post(port, mint(world, "NONE"), 60) for _ in range(3)]
                stop.set()
            print("flood: %d challenges for %d silent issuers, answered %r" % (sent, len(hosts.issuers), flood))
            print("the enrolled org's challenges during the flood: %d of %d read 200 (%r); right after: %r"
                  % (enrolled.count(200), len(enrolled), enrolled, after))
            if enrolled.count(200) != len(enrolled) or after != [200] * 3:
                raise SystemExit("the enrolled org's challenges were not all answered 200")
            unanswered = sum(n for status, n in flood.items() if not isinstance(status, int) and status != "late")
            if unanswered:
                raise SystemExit("%d of the flood's challenges got no answer" % unanswered)
            print("OK: the enrolled org kept its turn through the flood")
    finally:
        hosts.close()


SCENARIOS = {"consent-expiry": consent_expiry, "consent-answered": consent_answered,
             "page-leaves-its-turn": page_leaves_its_turn, "silent-issuers": silent_issuers}


if __name__ == "__main__":
    run_scenario(SCENARIOS, __doc__)
