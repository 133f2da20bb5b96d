"""Writes the property-list fixtures with Python's plistlib (an implementation independent of ours).

Run with /usr/bin/python3 from this folder; the outputs are checked in. VALUE, what the plistlib fixtures hold,
is also what check_plist.py expects of a file our code wrote.
"""
import datetime
import plistlib

VALUE = {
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


def main():
    with open("fixture-plistlib.xml.plist", "wb") as f:
        plistlib.dump(VALUE, f, fmt=plistlib.FMT_XML, sort_keys=True)
    with open("fixture-plistlib.binary.plist", "wb") as f:
        plistlib.dump(VALUE, f, fmt=plistlib.FMT_BINARY, sort_keys=True)

    # Strings holding NUL characters, as UTF-16 (non-ASCII) and as ASCII, in keys and in values: such a file must
    # be refused, never crash the reader or be cut short silently.
    for name, value in {
        "nul-key-utf16": {"\u00e9\x00x": 1},
        "nul-value-utf16": {"k": "\u00e9\x00x"},
        "nul-key-ascii": {"a\x00b": 1},
        "nul-value-ascii": {"k": ["x\x00y"]},
    }.items():
        with open("fixture-%s.binary.plist" % name, "wb") as f:
            plistlib.dump(value, f, fmt=plistlib.FMT_BINARY)


if __name__ == "__main__":
    main()
