"""Mints one compact token per payload with PyJWT (HS256 under a throw-away secret; the tests read payloads only).

Usage: mint_tokens.py '<JSON list of payload objects>'  prints one token per line, in order.
"""

import json
import sys

import jwt


def main():
    for payload in json.loads(sys.argv[1]):
        print(jwt.encode(payload, "decode-only-secret", algorithm="HS256"))


if __name__ == "__main__":
    sys.exit(main())
