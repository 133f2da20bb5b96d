"""What every Python test peer shares: a threaded HTTP server on a free loopback port, TLS when it is given an
identity, the "READY <port>" line the tests wait for, and a quiet request handler with helpers for answers.

A peer in this folder imports it as it is; a peer elsewhere imports it by path, from the repository root:

    sys.dont_write_bytecode = True
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[N] / "IntegrationTests" / "peers"))
    import loopback_server
"""

import http.server
import ssl


class LoopbackServer(http.server.ThreadingHTTPServer):
    # A backlog for many connections at once: a full backlog drops connection attempts for a second.
    request_queue_size = 128
    daemon_threads = True

    @property
    def port(self):
        return self.server_address[1]


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """Keeps the connection (HTTP/1.1), logs nothing, and sends headers and body in one write, without waiting
    for the client's delayed acknowledgement."""

    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    wbufsize = -1

    def log_message(self, format, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def header_fields(self):
        """The request's header fields in order, as [name, value] pairs."""
        return [[name, value] for name, value in self.headers.items()]

    def answer(self, status, body, content_type="text/plain", extra=()):
        """Answers status with body and the extra (name, value) fields. A body of None sends neither a type nor a
        length (a 204); the body of a HEAD request is left out."""
        self.send_response(status)
        if body is not None:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def drop(self):
        """Closes the connection without answering."""
        self.close_connection = True
        self.connection.shutdown(2)


def make_server(handler, cert=None, key=None, host="127.0.0.1", port=0):
    """A server for handler on 127.0.0.1 and a port the system picks (or the given loopback address and port);
    over TLS when cert and key (PEM files) are given."""
    server = LoopbackServer((host, port), handler)
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def announce_and_serve(server):
    """Prints "READY <port>" and serves until the test stops the peer."""
    print("READY %d" % server.port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
