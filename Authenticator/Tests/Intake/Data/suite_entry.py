"""Reads the application group's suite with plistlib and reports one entry.

Usage: suite_entry.py <suite plist> <key> <modulus, base64url>
Prints JSON: {"present": bool, "isData": bool, "modulusInClear": bool} where modulusInClear tells whether the key's
modulus stands in the stored value as raw bytes, base64 or base64url.
"""

import base64
import json
import plistlib
import sys


def main():
    path, key, modulus_text = sys.argv[1:4]
    with open(path, "rb") as source:
        suite = plistlib.load(source)
    value = suite.get(key)
    modulus = base64.urlsafe_b64decode(modulus_text + "=" * (-len(modulus_text) % 4))
    stored = value if isinstance(value, bytes) else (value or "").encode() if isinstance(value, str) else b""
    forms = [modulus, base64.b64encode(modulus)[:64], base64.urlsafe_b64encode(modulus)[:64], modulus.hex().encode()]
    print(json.dumps({"present": value is not None, "isData": isinstance(value, bytes),
                      "modulusInClear": any(form in stored for form in forms)}))


if __name__ == "__main__":
    sys.exit(main())
