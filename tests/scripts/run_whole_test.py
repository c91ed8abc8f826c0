#!/usr/bin/env python3
"""scripts/run-whole on a tree of one test executable, the sleeper (its
path the argument), each case running some of its tests by a filter: a run
cut short (stopped by a short QOR_TEST_TIMEOUT, by SIGKILL where SIGTERM
did not end it, ended with status 0 or aborted by a test, also after the
closing summary of a child that ran the test again, or of the test itself)
must fail and name the one test that was running and the tests that ended
with their times, also where a test left a line of output without its end;
with the waiting test filtered out, it passes in one line that names the
skipped test's reason.  Besides, trees with script tests (CTest label
"script"): one that hangs is stopped by twice the limit and named with its
output; a crypto sandbox that cannot be made shows its output.  The cases
run at once, so that the one that waits for SIGKILL sets the time of the
whole.

    tests/scripts/run_whole_test.py SLEEPER
"""
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RUN_WHOLE = os.path.join(ROOT, "scripts", "run-whole")
# Long enough for the sleeper to start its waiting test however busy the
# machine, which takes it milliseconds.
LIMIT = "3"
# Far beyond the runs' time with that limit, far short of a hung test's.
DEADLINE = 120

WAITING = {"SleeperA.One", "SleeperA.Two", "SleeperB.One"}
LINE_TESTS = {"SleeperLine.One", "SleeperLine.Two"}
# The runs cut short: the filter; the status of the executable; whether the
# time limit stopped it; the tests of which one, whichever comes last of
# them, is running when the run ends (the others of them have ended); the
# tests that may have ended besides, depending on the order.
CUT_SHORT = [
    ("SleeperA.*:SleeperB.*", 124, True, WAITING, {"SleeperB.Skips"}),
    ("SleeperTerm.*", 137, True, {"SleeperTerm.OutlivesTerm"}, set()),
    ("SleeperExit.*:SleeperA.*", 0, False, {"SleeperExit.EndsTheProcess"}, {"SleeperA.One", "SleeperA.Two"}),
    ("SleeperLine.*", 124, True, LINE_TESTS, set()),
    ("SleeperChild.ExitsAfterIt", 0, False, {"SleeperChild.ExitsAfterIt"}, set()),
    ("SleeperChild.AbortsAfterIt", 134, False, {"SleeperChild.AbortsAfterIt"}, set()),
    ("SleeperSummary.*", 0, False, {"SleeperSummary.PrintedByATest"}, set()),
]
PASSING = "SleeperA.*:SleeperB.Skips"

# The trees with a script test: the executable's name, the script test's
# name and shell command, what the report must hold.
SCRIPT_TESTS = [
    ("sleeper_tests", "hangs", "echo waits for ever; exec sleep 600",
     r"Test +#1: hangs \.+\*\*\*Timeout +[0-9.]+ sec\nwaits for ever\n"),
    ("provider_tests", "provider_sandbox", "echo no key could be made; exit 1",
     r"Test +#1: provider_sandbox \.+\*\*\*Failed +[0-9.]+ sec\nno key could be made\n"),
]


def run_whole(tree, test_filter):
    """The run, stopped with everything it started after DEADLINE."""
    env = dict(os.environ, QOR_TEST_TIMEOUT=LIMIT)
    with subprocess.Popen([RUN_WHOLE, tree, "1", test_filter], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, start_new_session=True) as run:
        try:
            out, err = run.communicate(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            out, err = run.communicate()
            err += "no end after %d s\n" % DEADLINE
    return subprocess.CompletedProcess(run.args, run.returncode, out, err)


def tree_of(scratch, sleeper, executable, script_test=None, command=None):
    """A build tree whose tests/ holds the sleeper as EXECUTABLE and, if
    named, a script test that runs the shell command."""
    tree = tempfile.mkdtemp(dir=scratch)
    os.mkdir(os.path.join(tree, "tests"))
    os.symlink(os.path.abspath(sleeper), os.path.join(tree, "tests", executable))
    if script_test:
        with open(os.path.join(tree, "tests", "CTestTestfile.cmake"), "w") as f:
            f.write('add_test(%s "/bin/sh" "-c" "%s")\nset_tests_properties(%s PROPERTIES LABELS script)\n' %
                    (script_test, command, script_test))
    return tree


def cut_short_faults(done, test_filter, status, timed_out, last, besides):
    out = done.stdout
    running = re.findall(r"^whole sleeper_tests: (.*) was running when it ended", out, re.M)
    ended = set(re.findall(r"^    (\S+) \(\d+ ms\)$", out, re.M))
    expected_ended = last - set(running[:1])
    if done.returncode != 1 or ("whole sleeper_tests: FAILED with status %d (seed " % status) not in out or \
            ("whole sleeper_tests: no end after %s s\n" % LIMIT in out) != timed_out or \
            len(running) != 1 or running[0] not in last or not expected_ended <= ended <= expected_ended | besides:
        return ["%s: status %d, expected 1 for status %d%s, naming one of %s as running and the others with "
                "their times:\n%s%s" % (test_filter, done.returncode, status, ", timed out" if timed_out else "",
                                        sorted(last), out, done.stderr)]
    return []


def passed_faults(done):
    expected = r"whole sleeper_tests: passed \(seed \d+\), 1 skipped:\n    nothing to wait for \(1\)\n" \
               r"executables: 1 passed, 0 failed\n"
    if done.returncode != 0 or not re.fullmatch(expected, done.stdout):
        return ["%s: status %d, expected 0 and only:\n%s\n%s%s" %
                (PASSING, done.returncode, expected, done.stdout, done.stderr)]
    return []


def script_faults(done, executable, script_test, command, expected):
    if done.returncode != 1 or not re.search(expected, done.stdout):
        return ["script test %s: status %d, expected 1 and a report that matches %s:\n%s%s" %
                (script_test, done.returncode, expected, done.stdout, done.stderr)]
    return []


def main():
    with tempfile.TemporaryDirectory() as scratch:
        tree = tree_of(scratch, sys.argv[1], "sleeper_tests")
        with concurrent.futures.ThreadPoolExecutor(len(CUT_SHORT) + len(SCRIPT_TESTS) + 1) as pool:
            cut_short = [(pool.submit(run_whole, tree, case[0]), case) for case in CUT_SHORT]
            scripts = [(pool.submit(run_whole, tree_of(scratch, sys.argv[1], *case[:3]), "*"), case)
                       for case in SCRIPT_TESTS]
            passing = pool.submit(run_whole, tree, PASSING)
            failures = passed_faults(passing.result())
            for done, case in cut_short:
                failures += cut_short_faults(done.result(), *case)
            for done, case in scripts:
                failures += script_faults(done.result(), *case)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
