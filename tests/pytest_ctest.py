#!/usr/bin/python3
"""Runs pytest for a CTest test and tells CTest when nothing really ran.

pytest exits 0 when every test was skipped (not root, no lab), which CTest would
count as passed. This wrapper exits 77 (the tests' SKIP_RETURN_CODE) when no test
passed or failed and at least one was skipped, and 1 when nothing was collected.
Arguments go to pytest.
"""
import sys

import pytest

SKIPPED = 77


class Outcomes:
    def __init__(self):
        self.passed = self.failed = self.skipped = 0

    def pytest_runtest_logreport(self, report):
        if report.skipped:
            self.skipped += 1
        elif report.failed:
            self.failed += 1
        elif report.passed and report.when == "call":
            self.passed += 1


def main(argv):
    outcomes = Outcomes()
    rc = int(pytest.main(["-q", "-p", "no:cacheprovider", *argv], plugins=[outcomes]))
    if rc == pytest.ExitCode.NO_TESTS_COLLECTED:
        print("pytest_ctest: no tests collected", file=sys.stderr)
        return 1
    if rc == 0 and outcomes.passed == 0 and outcomes.failed == 0 and outcomes.skipped > 0:
        print(f"pytest_ctest: all {outcomes.skipped} tests skipped", file=sys.stderr)
        return SKIPPED
    return rc


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
