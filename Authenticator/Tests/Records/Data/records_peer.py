"""Python's own JSON reading and writing of the account records, for the tests of our encoder and decoder.

    records_peer.py equal OURS EXPECTED [OURS EXPECTED ...]
        Each OURS file (our encoder's text) holds the same JSON value as its EXPECTED file, kinds compared strictly
        (true is not 1, a text is not a number); integers and reals compare by value.
    records_peer.py write FOLDER
        Writes records with json.dumps into FOLDER: user-full.json, user-minimal.json, org-full.json, org-minimal.json.
"""

import base64
import json
import pathlib
import sys


def same(a, b, path="$"):
    if isinstance(a, bool) or isinstance(b, bool):
        ok = type(a) is type(b) and a == b
    elif isinstance(a, (int, float)) and isinstance(b, (int, float)):
        ok = a == b
    elif isinstance(a, dict) and isinstance(b, dict):
        if set(a) != set(b):
            raise SystemExit("%s: keys %s != %s" % (path, sorted(a), sorted(b)))
        for key in a:
            same(a[key], b[key], path + "." + key)
        return
    elif isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            raise SystemExit("%s: %d elements != %d" % (path, len(a), len(b)))
        for index, (x, y) in enumerate(zip(a, b)):
            same(x, y, "%s[%d]" % (path, index))
        return
    else:
        ok = type(a) is type(b) and a == b
    if not ok:
        raise SystemExit("%s: %r != %r" % (path, a, b))


def load(name):
    return json.loads(pathlib.Path(name).read_text(encoding="utf-8"))


def write(folder):
    folder = pathlib.Path(folder)
    records = {
        "user-full.json": {
            "isEncrypted": True, "version": 1, "userId": "00u1", "userName": "Ada \u00e9", "userEmail": "ada@example.com",
            "usesVanityOrg": True, "hasUserVerificationKey": False,
            "currentWarningSigns": ["requiredUVNotEnabled", "requiredUVNotSupported"],
            "ignoredWarningSigns": ["preferredUVNotEnabled"], "enrollmentURL": "https://acme.example.com/a/b",
            "futureField": {"kept": False},
        },
        "user-minimal.json": {
            "isEncrypted": False, "version": 2, "userId": "00u2", "userName": "", "userEmail": "b@example.com",
            "usesVanityOrg": False, "hasUserVerificationKey": True, "enrollmentURL": None,
        },
        "org-full.json": {
            "isEncrypted": True, "version": 1, "orgId": "00o1", "orgHost": "acme.example.com",
            "orgLogo": base64.b64encode(bytes(range(256))).decode("ascii"), "vanityOrgHost": "login.acme.com",
            "uvSetting": "REQUIRED", "uvSettingLastFetchTime": 60.25, "defaultAccountUserId": "00u1",
        },
        "org-minimal.json": {
            "isEncrypted": True, "version": 1, "orgId": "00o2", "orgHost": "b.example.com", "orgLogo": "",
            "vanityOrgHost": "", "uvSetting": "Sometimes",
        },
    }
    for name, record in records.items():
        (folder / name).write_text(json.dumps(record), encoding="utf-8")


def main(argv):
    if argv[:1] == ["equal"] and len(argv) % 2 == 1:
        for ours, expected in zip(argv[1::2], argv[2::2]):
            same(load(ours), load(expected))
    elif argv[:1] == ["write"] and len(argv) == 2:
        write(argv[1])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
