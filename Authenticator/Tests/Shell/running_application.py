"""The real application on a display: one Quarnel per user, links handed over by a second start and by the
desktop's own opener.

    running_application.py <quarnel executable> <desktop entry>

In a private XDG home it starts Quarnel, waits for its instance socket, starts Quarnel again with a link (which
must end with status 0), registers the desktop entry as the scheme's handler with xdg-mime and opens a second
link with xdg-open. The first Quarnel must log both hand-overs (by length) in its log file. Every wait is bounded.
"""

import pathlib
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "IntegrationTests" / "peers"))
from desktop_session import private_home_environment, unlock_secret_service  # noqa: E402

GROUP = "K4R8T2M6QZ.group.velk.macquarnel.shared"
SCHEME = "x-scheme-handler/com-velk-authenticator"


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise SystemExit("timed out waiting for " + what)


def main():
    quarnel, entry = sys.argv[1], pathlib.Path(sys.argv[2])
    with tempfile.TemporaryDirectory() as home:
        home = pathlib.Path(home)
        environment = private_home_environment(home)
        unlock_secret_service(environment, "quarnel-test")
        log_file = home / "data" / "quarnel" / GROUP / "Logs" / "Quarnel.log"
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
            wait_for(lambda: log_file.exists() and all(line in log_file.read_text() for line in expected), 30,
                     "both hand-overs in the log")
            if first.poll() is not None:
                raise SystemExit("the first Quarnel ended with %d" % first.returncode)
            if link in log_file.read_text() or opened in log_file.read_text():
                raise SystemExit("a link reached the log")
            print("OK: two hand-overs")
        finally:
            first.send_signal(signal.SIGTERM)
            first.wait(timeout=30)


if __name__ == "__main__":
    main()
