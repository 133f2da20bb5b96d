"""Reads the usage-event file with Python's json and compares it with what a test expects.

    usage_events.py FILE EXPECTED_JSON

EXPECTED_JSON is a list of {"event": name, "properties": {text: text}}, one per line of FILE in order. Each line must
be one JSON object with exactly "time" (ISO 8601 UTC with milliseconds), "event" and "properties".
"""

import datetime
import json
import pathlib
import sys


def main(argv):
    if len(argv) != 2:
        raise SystemExit(__doc__)
    path = pathlib.Path(argv[0])
    lines = path.read_text(encoding="utf-8").splitlines() if path.exists() else []
    expected = json.loads(argv[1])
    if len(lines) != len(expected):
        raise SystemExit("%d events recorded, %d expected: %r" % (len(lines), len(expected), lines))
    for index, (line, want) in enumerate(zip(lines, expected)):
        event = json.loads(line)
        if sorted(event) != ["event", "properties", "time"]:
            raise SystemExit("line %d has keys %r" % (index, sorted(event)))
        if not event["time"].endswith("Z") or len(event["time"]) != 24:
            raise SystemExit("line %d time %r" % (index, event["time"]))
        datetime.datetime.fromisoformat(event["time"][:-1])
        if event["event"] != want["event"]:
            raise SystemExit("line %d event %r != %r" % (index, event["event"], want["event"]))
        if event["properties"] != want["properties"]:
            raise SystemExit("line %d properties %r != %r" % (index, event["properties"], want["properties"]))
        if not all(isinstance(value, str) for value in event["properties"].values()):
            raise SystemExit("line %d has a property that is not text" % index)


if __name__ == "__main__":
    main(sys.argv[1:])
