#!/usr/bin/env python3
# Checks that every CTest test of a build has a timeout of at most a minute, so
# that a test that hangs fails fast instead of after CTest's default of 25
# minutes. Reads what `ctest --show-only=json-v1` reports for the build.
#
#   check_test_timeouts.py BUILD_DIR [CTEST]
import json
import subprocess
import sys

LIMIT_SECONDS = 60


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: check_test_timeouts.py BUILD_DIR [CTEST]", file=sys.stderr)
        return 2
    build = sys.argv[1]
    ctest = sys.argv[2] if len(sys.argv) == 3 else "ctest"
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
    tests = json.loads(listing.stdout).get("tests", [])
    if not tests:
        print(f"no tests registered in {build}")
        return 1
    faults = []
    for test in tests:
        timeout = None
        for prop in test.get("properties", []):
            if prop.get("name") == "TIMEOUT":
                timeout = prop.get("value")
        if timeout is None:
            faults.append(f"{test['name']}: no TIMEOUT")
        elif not 0 < timeout <= LIMIT_SECONDS:
            faults.append(f"{test['name']}: TIMEOUT {timeout:g} s (at most {LIMIT_SECONDS} s)")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"every test has a timeout of at most {LIMIT_SECONDS} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
