"""A small HTTP(S) server for the HTTP session tests, on a free loopback port.

Routes:
  /echo                       the request as JSON: method, path, header fields in order, body
  /status/<n>                 answers status n
  /redirect?to=<url>&status=<n>   answers status n (302 by default) with Location: <url>
  /loop                       redirects to itself
  /slow?ms=<n>                answers after n milliseconds
  /bytes?n=<n>                a body of n bytes
  /repeated                   the field X-Repeated three times, in two letter cases
  /drop                       closes the connection without answering

Prints "READY <port>" on standard output once it listens.
"""

import argparse
import http.server
import json
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in one write, without waiting for the client's delayed acknowledgement.
    disable_nagle_algorithm = True
    wbufsize = -1

    def log_message(self, format, *args):
        pass

    def send_body(self, status, body, content_type="text/plain", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        if path == "/echo":
            answer = {
                "method": self.command,
                "path": self.path,
                "headers": [[name, value] for name, value in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            }
            self.send_body(200, json.dumps(answer).encode(), "application/json")
        elif path.startswith("/status/"):
            status = int(path.rsplit("/", 1)[1])
            self.send_body(status, b"" if status in (204, 304) else b"status %d" % status)
        elif path == "/redirect":
            self.send_body(int(query.get("status", "302")), b"moved", extra=[("Location", query["to"])])
        elif path == "/loop":
            self.send_body(302, b"again", extra=[("Location", "/loop")])
        elif path == "/slow":
            time.sleep(int(query.get("ms", "1000")) / 1000.0)
            self.send_body(200, b"slow")
        elif path == "/bytes":
            self.send_body(200, b"a" * int(query["n"]))
        elif path == "/repeated":
            self.send_body(200, b"", extra=[("X-Repeated", "one"), ("X-Repeated", "two"), ("x-repeated", "three")])
        elif path == "/drop":
            self.close_connection = True
            self.connection.shutdown(2)
        else:
            self.send_body(404, b"no such route")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    # A backlog for many connections at once: a full backlog drops connection attempts for a second.
    http.server.ThreadingHTTPServer.request_queue_size = 128
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
