#!/usr/bin/env python3
"""scripts/run-whole on a tree of one test executable, the sleeper (its
path the argument), whose third waiting test never ends: stopped by a
short QOR_TEST_TIMEOUT, the run must fail and name that test as running
and the two that ended with their times; with the waiting test filtered
out, it passes in one line that names the skipped test's reason.

    tests/scripts/run_whole_test.py SLEEPER
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RUN_WHOLE = os.path.join(ROOT, "scripts", "run-whole")
WAITING = {"SleeperA.One", "SleeperA.Two", "SleeperB.One"}
# Long enough for the sleeper to start its third waiting test however busy
# the machine, which takes it milliseconds.
LIMIT = "3"


def run_whole(tree, test_filter):
    env = dict(os.environ, QOR_TEST_TIMEOUT=LIMIT)
    return subprocess.run([RUN_WHOLE, tree, "1", test_filter], env=env, capture_output=True, text=True)


def stopped_faults(tree):
    done = run_whole(tree, "Sleeper*")
    out = done.stdout
    running = re.findall(r"^whole sleeper_tests: (.*) was running when it ended", out, re.M)
    ended = set(re.findall(r"^    (\S+) \(\d+ ms\)$", out, re.M))
    # The skipping test is among those that ended when its turn came first.
    if done.returncode != 1 or "whole sleeper_tests: no end after %s s\n" % LIMIT not in out or \
            len(running) != 1 or running[0] not in WAITING or ended - {"SleeperB.Skips"} != WAITING - {running[0]}:
        return ["stopped: status %d, expected 1 naming one waiting test as running and the others with their "
                "times:\n%s%s" % (done.returncode, out, done.stderr)]
    return []


def passed_faults(tree):
    done = run_whole(tree, "SleeperA.*:SleeperB.Skips")
    expected = r"whole sleeper_tests: passed \(seed \d+\), 1 skipped:\n    nothing to wait for \(1\)\n" \
               r"executables: 1 passed, 0 failed\n"
    if done.returncode != 0 or not re.fullmatch(expected, done.stdout):
        return ["passed: status %d, expected 0 and only:\n%s\n%s%s" %
                (done.returncode, expected, done.stdout, done.stderr)]
    return []


def main():
    with tempfile.TemporaryDirectory() as tree:
        os.mkdir(os.path.join(tree, "tests"))
        os.symlink(os.path.abspath(sys.argv[1]), os.path.join(tree, "tests", "sleeper_tests"))
        failures = stopped_faults(tree) + passed_faults(tree)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
