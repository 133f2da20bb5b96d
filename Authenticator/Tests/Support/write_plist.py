"""Writes a property list with Python's plistlib, for the tests of what our user defaults read.

    write_plist.py FILE JSON [xml|binary]

JSON is the document to write; an object {"$date": "2024-01-02T03:04:05"} becomes a date and {"$data": "<base64>"}
raw data, which JSON cannot express.
"""

import base64
import datetime
import json
import plistlib
import sys


def convert(value):
    if isinstance(value, dict):
        if set(value) == {"$date"}:
            return datetime.datetime.fromisoformat(value["$date"])
        if set(value) == {"$data"}:
            return base64.b64decode(value["$data"])
        return {key: convert(item) for key, item in value.items()}
    if isinstance(value, list):
        return [convert(item) for item in value]
    return value


def main(argv):
    if len(argv) not in (2, 3):
        raise SystemExit(__doc__)
    form = plistlib.FMT_BINARY if argv[2:] == ["binary"] else plistlib.FMT_XML
    with open(argv[0], "wb") as out:
        plistlib.dump(convert(json.loads(argv[1])), out, fmt=form)


if __name__ == "__main__":
    main(sys.argv[1:])
