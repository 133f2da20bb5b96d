#!/usr/bin/python3
"""Checks a native-messaging host manifest against the rules Chromium applies when it loads one.

    check_manifest.py <manifest.json> <expected executable path>
    check_manifest.py --self-test      (each broken rule of a table is caught; a sound manifest passes)

Chromium's rules: the file is named after "name"; "name" is lower-case letters, digits and "_" in
dot-separated parts (no leading, trailing or doubled dot); "description" is a non-empty text; "type" is
"stdio"; "path" is absolute on Linux; "allowed_origins" is a list of "chrome-extension://<id>/" patterns,
<id> 32 letters a to p, without wildcards and with the closing "/".
"""
import json
import os
import re
import sys

NAME = re.compile(r"^[a-z0-9_]+(\.[a-z0-9_]+)*$")
ORIGIN = re.compile(r"^chrome-extension://[a-p]{32}/$")


def problems(manifest, file_name, expected_path=None):
    found = []
    if not isinstance(manifest, dict):
        return ["not a JSON object"]
    name = manifest.get("name")
    if not isinstance(name, str) or not NAME.match(name):
        found.append("name %r breaks the name pattern" % (name,))
    elif file_name != name + ".json":
        found.append("file %s is not named after %s" % (file_name, name))
    description = manifest.get("description")
    if not isinstance(description, str) or not description:
        found.append("no description")
    if manifest.get("type") != "stdio":
        found.append("type is not stdio")
    path = manifest.get("path")
    if not isinstance(path, str) or not os.path.isabs(path):
        found.append("path %r is not absolute" % (path,))
    elif expected_path is not None and path != expected_path:
        found.append("path %s is not %s" % (path, expected_path))
    origins = manifest.get("allowed_origins")
    if not isinstance(origins, list):
        found.append("allowed_origins is not a list")
    else:
        for origin in origins:
            if not isinstance(origin, str) or not ORIGIN.match(origin):
                found.append("origin %r is not chrome-extension://<id>/" % (origin,))
    return found


def self_test():
    good_origin = "chrome-extension://" + "abcdefghijklmnop" * 2 + "/"
    sound = {"name": "com.velk.quarnel.gatewick", "description": "d", "path": "/usr/bin/gatewick",
             "type": "stdio", "allowed_origins": [good_origin]}
    file_name = "com.velk.quarnel.gatewick.json"
    assert problems(sound, file_name) == [], problems(sound, file_name)
    broken = [
        ("upper-case name", {"name": "com.Velk.gatewick"}),
        ("leading dot", {"name": ".com.velk"}),
        ("doubled dot", {"name": "com..velk"}),
        ("hyphen in name", {"name": "com.velk-quarnel"}),
        ("no description", {"description": ""}),
        ("other type", {"type": "socket"}),
        ("relative path", {"path": "bin/gatewick"}),
        ("origin without closing slash", {"allowed_origins": [good_origin[:-1]]}),
        ("wildcard origin", {"allowed_origins": ["chrome-extension://*/"]}),
        ("web origin", {"allowed_origins": ["https://example.com/"]}),
        ("id with letters past p", {"allowed_origins": ["chrome-extension://" + "z" * 32 + "/"]}),
        ("origins not a list", {"allowed_origins": good_origin}),
    ]
    failures = []
    for label, change in broken:
        manifest = dict(sound, **change)
        if not problems(manifest, file_name):
            failures.append(label)
    if problems(sound, "other.json") == []:
        failures.append("file not named after the host")
    if failures:
        print("not caught: " + ", ".join(failures))
        return 1
    print("every broken rule was caught")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    manifest_path, expected_path = argv[1], argv[2]
    with open(manifest_path, encoding="utf-8") as handle:
        manifest = json.load(handle)
    found = problems(manifest, os.path.basename(manifest_path), expected_path)
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
