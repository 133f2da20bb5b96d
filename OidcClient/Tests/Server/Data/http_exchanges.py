"""Plays one exchange against an embedded HTTP server on 127.0.0.1 and prints what came back as JSON.

    http_exchanges.py pipelined PORT     two requests in one write
    http_exchanges.py split PORT         a body split over two writes
    http_exchanges.py refusals PORT      requests the server must refuse, one connection each
    http_exchanges.py silent PORT        a connection that sends nothing; waits for the server to close it
    http_exchanges.py malformed PORT N   N connections with a malformed request each, four at a time

Every wait is bounded; a server that does not answer in time fails the exchange.
"""
import json
import multiprocessing
import select
import socket
import sys

TIMEOUT = 10.0


def connect(port, source="127.0.0.1"):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(TIMEOUT)
    sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    return sock


class Reader:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.closed = False

    def fill(self):
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            self.closed = True
        self.buffer += chunk
        return bool(chunk)

    def response(self):
        """One response: status, fields (lower-case names) and body, framed by Content-Length."""
        while b"\r\n\r\n" not in self.buffer:
            if not self.fill():
                return None
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        fields = {}
        for line in lines[1:]:
            name, value = line.split(":", 1)
            fields[name.strip().lower()] = value.strip()
        length = int(fields.get("content-length", "0"))
        while len(self.buffer) < length:
            if not self.fill():
                break
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return {"status": status, "fields": fields, "body": body.decode("latin-1")}

    def wait_closed(self):
        while not self.closed:
            self.fill()
        return self.closed


def pipelined(port):
    sock = connect(port)
    sock.sendall(b"GET /first HTTP/1.1\r\nHost: localhost\r\n\r\n"
                 b"POST /second HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n\r\nbody")
    reader = Reader(sock)
    return [reader.response(), reader.response()]


def split(port):
    sock = connect(port)
    sock.sendall(b"POST /split HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\n01234")
    early, _, _ = select.select([sock], [], [], 0.2)
    sock.sendall(b"56789")
    return {"answeredEarly": bool(early), "response": Reader(sock).response()}


REFUSALS = [
    ("length -1", b"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"),
    ("length +5", b"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nabcde"),
    ("length 1e3", b"POST / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n"),
    ("two lengths", b"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"),
    ("chunked", b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
    ("bad request line", b"GET /\r\n\r\n"),
    ("header over 64 KiB", b"GET / HTTP/1.1\r\nX: " + b"a" * 65536 + b"\r\n\r\n"),
    ("body over 64 KiB", b"POST / HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + b"b" * 65536),
]


def refusals(port):
    results = {}
    for name, request in REFUSALS:
        sock = connect(port)
        try:
            sock.sendall(request)
        except (BrokenPipeError, ConnectionResetError):
            pass
        reader = Reader(sock)
        response = reader.response()
        results[name] = {"status": response and response["status"],
                         "connection": response and response["fields"].get("connection"),
                         "closed": reader.wait_closed()}
        sock.close()
    return results


def silent(port):
    sock = connect(port)
    sock.settimeout(60)
    print("CONNECTED", flush=True)
    return {"closed": Reader(sock).wait_closed()}


def malformed_worker(arguments):
    port, worker, count = arguments
    answered = 0
    for i in range(count):
        # Spread the connections over source addresses so that closed ones never collide with a new one.
        sock = connect(port, "127.%d.%d.%d" % (worker, 1 + (i // 250) % 250, 1 + i % 250))
        sock.sendall(b"NOT HTTP\r\n\r\n")
        reader = Reader(sock)
        response = reader.response()
        if response and response["status"] == 400 and reader.wait_closed():
            answered += 1
        sock.close()
    return answered


def malformed(port, count, workers=4):
    """count connections from several processes at once, as a flood would come."""
    shares = [count // workers + (1 if w < count % workers else 0) for w in range(workers)]
    with multiprocessing.Pool(workers) as pool:
        answered = pool.map(malformed_worker, [(port, w, share) for w, share in enumerate(shares)])
    return {"answered400": sum(answered)}


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "malformed":
        result = malformed(port, int(sys.argv[3]))
    else:
        result = {"pipelined": pipelined, "split": split, "refusals": refusals, "silent": silent}[mode](port)
    print(json.dumps(result, sort_keys=True), flush=True)


if __name__ == "__main__":
    main()
