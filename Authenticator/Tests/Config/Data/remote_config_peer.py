"""A remote-configuration service for the tests: serves one JSON document of flags over TLS on loopback.

    remote_config_peer.py CERT KEY

GET /config.json answers the flags with "served" counting the answers so far; /broken answers 500; /list answers a
JSON list instead of an object. Announces "READY <port>".
"""

import json
import pathlib
import sys
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "IntegrationTests" / "peers"))
import loopback_server  # noqa: E402

served = 0
lock = threading.Lock()


class Handler(loopback_server.QuietHandler):
    def do_GET(self):
        global served
        if self.path == "/config.json":
            with lock:
                served += 1
                count = served
            document = {
                "unmanaged_checks_enabled": False,
                "key_corruption_remediation_enabled": True,
                "served": count,
                "label": "velk/app",
                "nested": {"a": [1, "b"]},
                "nothing": None,
            }
            self.answer(200, json.dumps(document).encode(), "application/json")
        elif self.path == "/broken":
            self.answer(500, b"down", "text/plain")
        elif self.path == "/list":
            self.answer(200, b"[1, 2]", "application/json")
        else:
            self.answer(404, b"not found")


def main(argv):
    if len(argv) != 2:
        raise SystemExit(__doc__)
    loopback_server.announce_and_serve(loopback_server.make_server(Handler, argv[0], argv[1]))


if __name__ == "__main__":
    main(sys.argv[1:])
