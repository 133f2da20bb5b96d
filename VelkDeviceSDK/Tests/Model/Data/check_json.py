"""Reads JSON that the device SDK wrote, with Python's own parser, and checks it.

  check_json.py equal ACTUAL EXPECTED [ACTUAL EXPECTED...]
      Each ACTUAL holds the same JSON value as the EXPECTED after it. Object member order is ignored; kinds are not:
      true is not 1, 30 is not 30.0, and a member holding null is not a missing member.
  check_json.py absent ACTUAL KEY [TEXT...]
      No object anywhere in ACTUAL has the member KEY, and no string anywhere contains any TEXT.

Exit status 0 when the check holds; otherwise 1 with the reason on standard output.
"""

import json
import sys


def load(path):
    with open(path, encoding="utf-8") as handle:
        return json.load(handle)


def difference(actual, expected, path="$"):
    if type(actual) is not type(expected):
        return f"{path}: {type(actual).__name__} {actual!r} instead of {type(expected).__name__} {expected!r}"
    if isinstance(expected, dict):
        if actual.keys() != expected.keys():
            return (f"{path}: members {sorted(actual.keys())} instead of {sorted(expected.keys())}")
        for key in expected:
            found = difference(actual[key], expected[key], f"{path}.{key}")
            if found:
                return found
        return None
    if isinstance(expected, list):
        if len(actual) != len(expected):
            return f"{path}: {len(actual)} elements instead of {len(expected)}"
        for index, (a, e) in enumerate(zip(actual, expected)):
            found = difference(a, e, f"{path}[{index}]")
            if found:
                return found
        return None
    if actual != expected:
        return f"{path}: {actual!r} instead of {expected!r}"
    return None


def find_forbidden(value, key, texts, path="$"):
    if isinstance(value, dict):
        if key in value:
            return f"{path}: has the member {key!r}"
        for name, member in value.items():
            found = find_forbidden(member, key, texts, f"{path}.{name}")
            if found:
                return found
    elif isinstance(value, list):
        for index, element in enumerate(value):
            found = find_forbidden(element, key, texts, f"{path}[{index}]")
            if found:
                return found
    elif isinstance(value, str):
        for text in texts:
            if text in value:
                return f"{path}: holds {text!r}"
    return None


def main(argv):
    if len(argv) >= 3 and argv[0] == "equal" and len(argv) % 2 == 1:
        problem = None
        for actual, expected in zip(argv[1::2], argv[2::2]):
            problem = difference(load(actual), load(expected))
            if problem:
                problem = f"{actual}: {problem}"
                break
    elif len(argv) >= 3 and argv[0] == "absent":
        problem = find_forbidden(load(argv[1]), argv[2], argv[3:])
    else:
        problem = "usage: check_json.py equal ACTUAL EXPECTED... | absent ACTUAL KEY [TEXT...]"
    if problem:
        print(problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
