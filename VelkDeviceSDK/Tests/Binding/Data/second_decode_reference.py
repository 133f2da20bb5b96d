"""What Python makes of a link's "challengeRequest" query value: parse_qsl's decoding of the query, then unquote
once more. unquote itself keeps a "%" that starts no escape and can replace bytes that are not UTF-8; a link whose
value does either carries no challenge, so those values are printed as null.

Argument: a JSON file with {"values": [raw query value, ...]}. Prints a JSON list, one entry per value."""

import json
import re
import sys
import urllib.parse


def second_decode(raw):
    pairs = urllib.parse.parse_qsl("challengeRequest=" + raw, keep_blank_values=True)
    once = pairs[0][1]
    if re.search(r"%(?![0-9A-Fa-f]{2})", once):
        return None
    try:
        return urllib.parse.unquote(once, errors="strict")
    except UnicodeDecodeError:
        return None


with open(sys.argv[1], encoding="utf-8") as table:
    print(json.dumps([second_decode(raw) for raw in json.load(table)["values"]]))
