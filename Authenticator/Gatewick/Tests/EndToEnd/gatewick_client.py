#!/usr/bin/python3
"""A browser's side of native messaging, for Gatewick's end-to-end test and benchmark.

    gatewick_client.py <host executable> <extension origin> <requests.json> <host stderr file> [--close-early]

Starts the host with the origin as its first argument, as Chromium does, writes each request of the JSON list as
one frame (32-bit little-endian length, UTF-8 JSON), and reads answer frames until the host ends. Without
--close-early it waits for one answer per request before it closes the host's input; with it, the input is
closed right after the last request, while the requests are still in flight. Every byte of the host's standard
output must belong to a frame. Prints {"answers": [...], "exit": status, "stray": bytes outside frames}.
"""
import json
import struct
import subprocess
import sys
import threading


def frame(message):
    data = json.dumps(message).encode("utf-8")
    return struct.pack("<I", len(data)) + data


def read_exactly(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def main(argv):
    host, origin, requests_file, stderr_file = argv[1:5]
    close_early = "--close-early" in argv[5:]
    with open(requests_file, encoding="utf-8") as handle:
        requests = json.load(handle)
    with open(stderr_file, "wb") as errors:
        process = subprocess.Popen([host, origin], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors)
        answers, stray = [], b""
        all_answered = threading.Event()

        def read_answers():
            nonlocal stray
            while True:
                prefix = read_exactly(process.stdout, 4)
                if len(prefix) < 4:
                    stray += prefix
                    break
                (length,) = struct.unpack("<I", prefix)
                body = read_exactly(process.stdout, length)
                try:
                    answers.append(json.loads(body.decode("utf-8")))
                except ValueError:
                    stray += prefix + body
                    break
                if len(answers) >= len(requests):
                    all_answered.set()
            stray += process.stdout.read()
            all_answered.set()

        reader = threading.Thread(target=read_answers)
        reader.start()
        for request in requests:
            process.stdin.write(frame(request))
        process.stdin.flush()
        if not close_early:
            all_answered.wait(timeout=120)
        process.stdin.close()
        reader.join(timeout=120)
        status = process.wait(timeout=120)
    print(json.dumps({"answers": answers, "exit": status, "stray": stray.decode("latin-1")}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
