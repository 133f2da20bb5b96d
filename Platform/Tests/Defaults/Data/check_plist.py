"""Loads a property list written by our code with Python's plistlib and compares it with the value the plistlib
fixtures hold (make_plist_fixtures.VALUE).

Usage: check_plist.py FILE. Prints "match", or what differs, and exits non-zero on a difference.
"""
import plistlib
import sys

sys.dont_write_bytecode = True
from make_plist_fixtures import VALUE as EXPECTED  # noqa: E402

with open(sys.argv[1], "rb") as f:
    loaded = plistlib.load(f)
if loaded == EXPECTED:
    print("match")
    sys.exit(0)
for key in sorted(set(loaded) | set(EXPECTED)):
    if loaded.get(key) != EXPECTED.get(key):
        print("differs at %r: got %r, expected %r" % (key, loaded.get(key), EXPECTED.get(key)))
sys.exit(1)
