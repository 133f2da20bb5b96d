"""A small HTTP(S) server for the HTTP session tests, on a free loopback port.

Routes:
  /echo                       the request as JSON: method, path, header fields in order, body
  /status/<n>                 answers status n
  /redirect?to=<url>&status=<n>   answers status n (302 by default) with Location: <url>
  /loop                       redirects to itself
  /slow?ms=<n>                answers after n milliseconds
  /bytes?n=<n>                a body of n bytes
  /repeated                   the field X-Repeated three times, in two letter cases
  /fields?n=<n>&size=<s>      n header fields X-Field-<i>, each value s bytes long (1 by default)
  /drop                       closes the connection without answering

Prints "READY <port>" on standard output once it listens.
"""

import argparse
import json
import pathlib
import sys
import time
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "IntegrationTests" / "peers"))
import loopback_server  # noqa: E402


class Handler(loopback_server.QuietHandler):
    def handle_any(self):
        body = self.read_body()
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        if path == "/echo":
            answer = {
                "method": self.command,
                "path": self.path,
                "headers": self.header_fields(),
                "body": body.decode("utf-8", "replace"),
            }
            self.answer(200, json.dumps(answer).encode(), "application/json")
        elif path.startswith("/status/"):
            status = int(path.rsplit("/", 1)[1])
            self.answer(status, b"" if status in (204, 304) else b"status %d" % status)
        elif path == "/redirect":
            self.answer(int(query.get("status", "302")), b"moved", extra=[("Location", query["to"])])
        elif path == "/loop":
            self.answer(302, b"again", extra=[("Location", "/loop")])
        elif path == "/slow":
            time.sleep(int(query.get("ms", "1000")) / 1000.0)
            self.answer(200, b"slow")
        elif path == "/bytes":
            self.answer(200, b"a" * int(query["n"]))
        elif path == "/repeated":
            self.answer(200, b"", extra=[("X-Repeated", "one"), ("X-Repeated", "two"), ("x-repeated", "three")])
        elif path == "/fields":
            value = "v" * int(query.get("size", "1"))
            fields = [("X-Field-%d" % i, value) for i in range(int(query["n"]))]
            self.answer(200, b"fields", extra=fields)
        elif path == "/drop":
            self.drop()
        else:
            self.answer(404, b"no such route")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    loopback_server.announce_and_serve(loopback_server.make_server(Handler, args.cert, args.key))


if __name__ == "__main__":
    sys.exit(main())
