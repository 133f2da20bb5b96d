"""A raw socket client of the loopback endpoint.

    loopback_client.py <port> <cases.json>

cases.json is a list of cases: {"chunks": [hex, ...], "pause": seconds, "finish": bool}. For each case the client
connects to 127.0.0.1:<port>, writes each chunk as a write of its own, waiting "pause" seconds (default 0.3)
between them so they reach the server apart, shuts its sending side when "finish" is true, and reads the answer to
the end of the stream. It prints one JSON list: per case {"answer": hex, "reset": bool}.
"""
import json
import socket
import sys
import time


def run(port, case):
    with socket.create_connection(("127.0.0.1", port), timeout=20) as connection:
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for index, chunk in enumerate(case.get("chunks", [])):
            if index:
                time.sleep(case.get("pause", 0.3))
            connection.sendall(bytes.fromhex(chunk))
        if case.get("finish", False):
            connection.shutdown(socket.SHUT_WR)
        answer = b""
        reset = False
        try:
            while True:
                data = connection.recv(65536)
                if not data:
                    break
                answer += data
        except ConnectionResetError:
            reset = True
        return {"answer": answer.hex(), "reset": reset}


def main():
    port = int(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as cases_file:
        cases = json.load(cases_file)
    print(json.dumps([run(port, case) for case in cases]))


if __name__ == "__main__":
    main()
