"""An authorization server's HTTP endpoints (token, registration, discovery) that answer what the test's fixture
says, on a free loopback port.

    oauth_endpoint_peer.py <folder>

For every request it reads <folder>/routes.json, an object from path to answer:
    {"status": 200, "json": value}                  a JSON body
    {"status": 400, "text": "...", "contentType": "text/plain"}   any other body
    "headers": {name: value, ...}                   further header fields of either answer
and appends the request to <folder>/requests.jsonl as one JSON line: method, path, target (the request line's
target as sent: Python folds a leading "//" of the path into one "/"), header fields ([name, value] pairs, in
order), body (text) and, for a form-encoded body, "form": the body as Python's urllib reads it (name
to list of values). A path without a route is answered 404. Every "{base}" in an answer becomes this server's
base URL.

Prints "READY <port>" on standard output once it listens.
"""

import json
import pathlib
import sys
import threading
import urllib.parse

sys.dont_write_bytecode = True
import loopback_server  # noqa: E402

FOLDER = pathlib.Path(sys.argv[1])
LOCK = threading.Lock()
BASE = {"url": ""}


def substitute(value):
    if isinstance(value, str):
        return value.replace("{base}", BASE["url"])
    if isinstance(value, list):
        return [substitute(item) for item in value]
    if isinstance(value, dict):
        return {key: substitute(item) for key, item in value.items()}
    return value


class Handler(loopback_server.QuietHandler):
    def serve(self):
        body = self.read_body()
        path = self.path.split("?", 1)[0]
        target = self.requestline.split(" ")[1] if self.requestline.count(" ") >= 2 else self.path
        seen = {"method": self.command, "path": self.path, "target": target, "headers": self.header_fields(),
                "body": body.decode("utf-8", "replace")}
        if body and (self.headers.get("Content-Type") or "").startswith("application/x-www-form-urlencoded"):
            seen["form"] = urllib.parse.parse_qs(body.decode("utf-8"), keep_blank_values=True, strict_parsing=True)
        with LOCK:
            with open(FOLDER / "requests.jsonl", "a") as record:
                record.write(json.dumps(seen) + "\n")
            routes = json.loads((FOLDER / "routes.json").read_text()) if (FOLDER / "routes.json").exists() else {}
        answer = routes.get(path)
        if answer is None:
            self.answer(404, b"no route", "text/plain")
            return
        answer = substitute(answer)
        if "json" in answer:
            payload, content_type = json.dumps(answer["json"]).encode(), "application/json"
        else:
            payload, content_type = answer.get("text", "").encode(), answer.get("contentType", "text/plain")
        extra = list(answer.get("headers", {}).items())
        self.answer(answer.get("status", 200), payload, content_type, extra)

    do_GET = serve
    do_POST = serve


server = loopback_server.make_server(Handler)
BASE["url"] = "http://127.0.0.1:%d" % server.port
loopback_server.announce_and_serve(server)
