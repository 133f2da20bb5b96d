"""Serves org logos for the logo-download tests: under /<kind>/api/v1/mobile/org/logo

    image   a 2x3 PNG made here with zlib
    html    a 404 error page
    exact   1 MiB that begins like a PNG
    large   one byte more than that
"""

import pathlib
import struct
import sys
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "IntegrationTests" / "peers"))
import loopback_server  # noqa: E402

LOGO_PATH = "/api/v1/mobile/org/logo"
MEBIBYTE = 1024 * 1024


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def padded_png(size):
    image = png(1, 1)
    return image + b"\x00" * (size - len(image))


class Handler(loopback_server.QuietHandler):
    def do_GET(self):
        kind, _, rest = self.path.lstrip("/").partition("/")
        if "/" + rest != LOGO_PATH:
            self.answer(404, b"not found")
        elif kind == "image":
            self.answer(200, png(2, 3), "image/png")
        elif kind == "html":
            self.answer(404, b"<html><body><h1>Not found</h1></body></html>", "text/html")
        elif kind == "exact":
            self.answer(200, padded_png(MEBIBYTE), "image/png")
        elif kind == "large":
            self.answer(200, padded_png(MEBIBYTE + 1), "image/png")
        else:
            self.answer(404, b"unknown kind")


if __name__ == "__main__":
    loopback_server.announce_and_serve(loopback_server.make_server(Handler))
