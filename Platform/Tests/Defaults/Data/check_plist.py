"""Loads a property list written by our code with Python's plistlib and compares it with EXPECTED.

Usage: check_plist.py FILE. Prints "match", or what differs, and exits non-zero on a difference.
"""
import datetime
import plistlib
import sys

EXPECTED = {
    "flag": True,
    "off": False,
    "count": 42,
    "negative": -7,
    "big": 9223372036854775807,
    "small": -9223372036854775808,
    "ratio": 0.25,
    "name": "Gr\u00fc\u00dfe \u2713",
    "empty": "",
    "blob": bytes(range(256)),
    "noBlob": b"",
    "when": datetime.datetime(2024, 5, 1, 12, 34, 56),
    "before2001": datetime.datetime(1999, 12, 31, 23, 59, 59),
    "list": ["a", 1, False],
    "nested": {
        "inner": {"deep": "value", "date": datetime.datetime(2001, 1, 1, 0, 0, 0)},
        "numbers": [1.5, -2, 3],
    },
}

with open(sys.argv[1], "rb") as f:
    loaded = plistlib.load(f)
if loaded == EXPECTED:
    print("match")
    sys.exit(0)
for key in sorted(set(loaded) | set(EXPECTED)):
    if loaded.get(key) != EXPECTED.get(key):
        print("differs at %r: got %r, expected %r" % (key, loaded.get(key), EXPECTED.get(key)))
sys.exit(1)
