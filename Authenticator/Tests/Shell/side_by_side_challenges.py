"""The real application answering sign-in challenges that arrive side by side, from an org's pages and from a page
that names orgs which never answer.

    side_by_side_challenges.py consent-expiry <quarnel executable> <enrolled-home holder>
    side_by_side_challenges.py silent-issuers <quarnel executable> <enrolled-home holder>

Both run Quarnel in the holder's enrolled home (the fake org keeps the account's org up) on a virtual display.

consent-expiry: headless Chromium posts two, then six REQUIRED-mediation challenges of the org at once, as sign-in
pages in several tabs do. Each challenge is minted 40 s past its "exp": it still validates (the validator's 180 s of
leeway, the device SDK's 60 s of clock skew) and its sign-in asks for consent, but its turn at the consent screen
comes after its expiry, so it is answered at once without a screen (400), each of them in turn; one that finds the
org's four places taken is answered 503 at once. How many find them taken depends on how far apart the page's posts
arrive (an expired challenge ends quickly), so the check is that no more than those over four are refused. Every
answer must come within a minute. Then the places are all free again: four challenges of the org with user mediation
NONE, posted at once, all read 200.

silent-issuers: a page posts challenges naming eight issuers whose hosts accept connections and never answer, 50 a
second for 30 s, while the enrolled org's own challenges (user mediation NONE) come every 1.5 s: each of these must
read 200. Three of the org's challenges right after the flood must read 200 too.

Each prints its figures. Every wait is bounded.
"""

import base64
import concurrent.futures
import http.client
import json
import pathlib
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from running_application import PEERS, enrolled_quarnel, org_control, run_scenario  # noqa: E402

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
            statuses, seconds = page_posts_together(environment, port, tokens)
            ended_after = time.time() - expiry
            print("%d REQUIRED challenges at once, their turns after their expiry: %r in %.1f s, %.0f s past exp"
                  % (together, statuses, seconds, ended_after))
            if seconds > 60:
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


def post(port, token, timeout):
    """The page's POST of one challenge, as Chromium sends it after its preflight: the status, or the error."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("POST", "/challenge", json.dumps({"challengeRequest": token}),
                           {"Content-Type": "application/json", "Origin": PAGE_ORIGIN})
        return connection.getresponse().status
    except OSError as error:
        return type(error).__name__
    finally:
        connection.close()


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
            unanswered = sum(n for status, n in flood.items() if not isinstance(status, int))
            if unanswered:
                raise SystemExit("%d of the flood's challenges got no answer" % unanswered)
            print("OK: the enrolled org kept its turn through the flood")
    finally:
        hosts.close()


SCENARIOS = {"consent-expiry": consent_expiry, "silent-issuers": silent_issuers}


if __name__ == "__main__":
    run_scenario(SCENARIOS, __doc__)
