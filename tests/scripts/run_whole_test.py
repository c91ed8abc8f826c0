#!/usr/bin/env python3
"""scripts/run-whole on trees of the sleeper (its path the argument).  A
run cut short (by its time limit, by SIGKILL where SIGTERM did not end
it, by a test that ends or aborts the process, or after a child's or a
test's closing summary, or a child's crash) fails and names the test that
was running and those that ended, with their times; a report written in
the run's place by a child, or a file of a test's own there, fails it and
is said.  A passing run says each skip's reason in one line, however the
report is laid out; an error of run-whole's own (sed on a full disk)
fails the run.  A script test that hangs, or a sandbox that cannot be
made, is named with its output, and one that skips with the reason its
output gives (a passing one's output is not shown).  After a run as root
in a tree of another user's, his ctest runs there.  However the run ends (by itself, its time
limit, a closed output with SIGPIPE's status, an output it cannot write
(a full disk, or none at all), SIGTERM as it makes its first temporary
file or while its removal of its places is slow), it leaves nothing in
TMPDIR and nothing running: a script test's daemon that left its session
ends with the run, and so does an executable's run whose shell got
SIGTERM alone as it started it.  A test's folder that an ordinary user's
rm cannot remove goes too, and the user's file linked there keeps its
mode; so does a folder of the user's that a test mounted there, also
where the run's TMPDIR is given through a link, with "/./", or with
characters that the mount table writes in octal, or where the folder is
bound below a path longer than PATH_MAX; a mount that the run cannot
undo keeps its place whole, is named, and fails the run, and so does one
that a test hid below a link to a mount outside the place, which stays.
SIGKILL to the run leaves nothing running; without /proc it refuses to
start; a process below it that outlives SIGKILL holds it no longer than
its end's one deadline, and is named once.

    tests/scripts/run_whole_test.py SLEEPER
"""
import functools
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import uuid

from runs_support import (DEADLINE, ENDING_LIMIT, LIMIT, MKTEMP_STUBS, ROOT, RUN_WHOLE, both_running, ending_faults,
                          ending_state_faults, entries_in, finished_run, first_moments_faults, frozen_faults,
                          killed_faults, left_behind_faults, main, marked_environment, marked_processes,
                          no_proc_faults, out_of_others_reach, outliving_tree, own_mounts, path_with, program_of,
                          run_whole, skipped, tree_of, unless_root, wait_for)

# Another user, as root makes him.
USER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
WAITING = {"SleeperA.One", "SleeperA.Two", "SleeperB.One"}
LINE_TESTS = {"SleeperLine.One", "SleeperLine.Two"}
CRASH_TESTS = {"SleeperChildCrash.One", "SleeperChildCrash.Two"}
# The runs cut short: the filter; the status of the executable; whether the
# time limit stopped it; the tests of which one, whichever comes last of
# them, is running when the run ends (the others of them have ended; none
# for the fork, whose child ended the test); the tests that may have ended
# besides, depending on the order; the counts (tests, of the tests
# selected, failed) of the report that a child wrote in the run's place,
# or None where the run wrote a file there of its own.
CUT_SHORT = [
    ("SleeperA.*:SleeperB.*", 124, True, WAITING, {"SleeperB.Skips"}, None),
    ("SleeperTerm.*", 137, True, {"SleeperTerm.OutlivesTerm"}, set(), None),
    ("SleeperExit.*:SleeperA.*", 0, False, {"SleeperExit.EndsTheProcess"}, {"SleeperA.One", "SleeperA.Two"}, None),
    ("SleeperLine.*", 124, True, LINE_TESTS, set(), None),
    ("SleeperChild.ExitsAfterIt", 0, False, {"SleeperChild.ExitsAfterIt"}, set(), None),
    ("SleeperChild.AbortsAfterIt", 134, False, {"SleeperChild.AbortsAfterIt"}, set(), None),
    ("SleeperSummary.*", 0, False, {"SleeperSummary.PrintedByATest"}, set(), None),
    ("SleeperChildCrash.*", 134, False, CRASH_TESTS, set(), None),
    ("SleeperFork.*", 0, False, set(), {"SleeperFork.ChildFailsParentExits"}, (1, 1, 1)),
    ("SleeperArgv.*", 0, False, {"SleeperArgv.ChildFailsParentExits"}, set(), (1, 1, 1)),
    ("SleeperOutput.*:SleeperB.Skips", 0, False, {"SleeperOutput.ChildWritesParentExits"}, {"SleeperB.Skips"},
     (1, 2, 0)),
    ("SleeperWrite.*", 0, False, {"SleeperWrite.ReportOfItsOwn"}, set(), None),
]
# The passing runs: the filter; whether GoogleTest's report is written
# again in one line, as another layout; the number of tests skipped; the
# lines of their reasons.
PASSING = [
    ("SleeperA.*:SleeperB.Skips", False, 1, ["nothing to wait for (1)"]),
    ("SleeperSkip.*", False, 1, ["nothing to do here (1)"]),
    ("SleeperSkip.*", True, 1, ["nothing to do here (1)"]),
    ("SleeperSkipSaid.WithoutAReason", False, 1, ["(no reason given) (1)"]),
    ("SleeperSkipSaid.OnTwoLines", False, 1, ["needs the first thing", "  and the second (1)"]),
    ("SleeperRows.*", False, 2, ["needs another (1)", "needs one thing (2)"]),
]
# The runs whose run of the executable ends in an error of run-whole's
# own, whether its tests fail or pass.
ERRING = ["SleeperFail.*", "SleeperSkip.*"]
# The runs that end by themselves and must leave nothing of their tests'
# temporary files behind, as left_behind_faults takes them: the test that
# leaves its files and passes, and the one that waits, which the time
# limit stops.
LEAVING = [("SleeperTemporary.Leaves", None, "group", 0), ("SleeperTemporary.Waits", None, "group", 1)]
# The trees with a script test: the executable's name, the script test's
# name and shell command, what the report must hold, the run's limit.
SCRIPT_TESTS = [
    ("sleeper_tests", "hangs", "echo waits for ever; exec sleep 600",
     r"Test +#1: hangs \.+\*\*\*Timeout +[0-9.]+ sec\nwaits for ever\n", LIMIT),
    ("provider_tests", "provider_sandbox", "echo no key could be made; exit 1",
     r"Test +#1: provider_sandbox \.+\*\*\*Failed +[0-9.]+ sec\nno key could be made\n", ENDING_LIMIT),
]
# The passing runs with a script test: its shell command, and the lines
# that must end the report, after CTest's, for a test that skips (its
# output, which gives the reason); None for one that passes.
SCRIPT_SKIPS = [
    ("echo needs a thing of its own; echo and a second one >&2; exit 77",
     ["needs a thing of its own", "and a second one"]),
    ("exit 77", ["(no reason given)"]),
    ("echo all there", None),
]


def compact_report(scratch, sleeper):
    """The sleeper, whose report is then written again in one line."""
    return program_of(scratch, "compact", """#!%s
import json, subprocess, sys
status = subprocess.call([%r] + sys.argv[1:])
for argument in sys.argv[1:]:
    if argument.startswith("--gtest_output=json:"):
        path = argument[len("--gtest_output=json:"):]
        with open(path) as f:
            report = json.load(f)
        with open(path, "w") as f:
            json.dump(report, f)
sys.exit(status)
""" % (sys.executable, os.path.abspath(sleeper)))


def full_disk_path(scratch):
    """A PATH whose sed cannot write a file in place, as on a full disk."""
    return path_with(scratch, "sed", """#!/bin/sh
for argument; do
    case $argument in -i*) echo "sed: couldn't flush $TMPDIR/sedX: No space left on device" >&2; exit 4 ;; esac
done
exec %s "$@"
""" % shutil.which("sed"))


def cut_short_faults(tree, test_filter, status, timed_out, last, besides, child_report):
    done = run_whole(tree, test_filter, LIMIT if timed_out else ENDING_LIMIT)
    writes_report = child_report is not None or test_filter.startswith("SleeperWrite.")
    out = done.stdout
    running = re.findall(r"^whole sleeper_tests: (.*) was running when it ended", out, re.M)
    ended = set(re.findall(r"^    (\S+) \(\d+ ms\)$", out, re.M))
    expected_ended = last - set(running[:1])
    report_lines = re.findall(r"^whole sleeper_tests: the (?:report|file) in its place .*$", out, re.M)
    expected_report = "whole sleeper_tests: " + (
        "the report in its place counts %d of its %d tests, %d failed: a test's child wrote it" % child_report
        if child_report else "the file in its place is no report of GoogleTest's: a test wrote it")
    if done.returncode != 1 or ("whole sleeper_tests: FAILED with status %d (seed " % status) not in out or \
            bool(re.search(r"^whole sleeper_tests: no end after \d+ s$", out, re.M)) != timed_out or \
            len(running) != 1 or running[0] not in (last or {"no test"}) or \
            not expected_ended <= ended <= expected_ended | besides or \
            report_lines != ([expected_report] if writes_report else []):
        return ["%s: status %d, expected 1 for status %d%s, naming one of %s as running and the others with "
                "their times%s:\n%s%s" %
                (test_filter, done.returncode, status, ", timed out" if timed_out else "", sorted(last),
                 ", and the line: " + expected_report if writes_report else "", out, done.stderr)]
    return []


def passed_faults(tree, test_filter, compact, skipped, reasons):
    done = run_whole(tree, test_filter)
    expected = r"whole sleeper_tests: passed \(seed \d+\), %d skipped:\n%s" \
               r"executables: 1 passed, 0 failed\n" % (skipped, "".join("    %s\n" % re.escape(line) for line in reasons))
    if done.returncode != 0 or not re.fullmatch(expected, done.stdout):
        return ["%s%s: status %d, expected 0 and only:\n%s\n%s%s" %
                (test_filter, " (the report in one line)" if compact else "", done.returncode, expected, done.stdout,
                 done.stderr)]
    return []


def erring_faults(scratch, tree, test_filter):
    done = run_whole(tree, test_filter, path=full_disk_path(scratch))
    expected = "whole sleeper_tests: FAILED: its run ended in an error (above) before its report\n" \
               "run-whole: xargs, which ran the executables, ended with status 123\n" \
               "executables: 0 passed, 1 failed\n"
    if done.returncode != 1 or done.stdout != expected or "No space left on device" not in done.stderr:
        return ["%s, sed failing: status %d, expected 1 and only:\n%s\n%s%s" %
                (test_filter, done.returncode, expected, done.stdout, done.stderr)]
    return []


def script_faults(scratch, sleeper, executable, script_test, command, expected, limit):
    done = run_whole(tree_of(scratch, sleeper, executable, script_test, command), "*", limit)
    if done.returncode != 1 or not re.search(expected, done.stdout):
        return ["script test %s: status %d, expected 1 and a report that matches %s:\n%s%s" %
                (script_test, done.returncode, expected, done.stdout, done.stderr)]
    return []


def script_skip_faults(scratch, sleeper, command, reason):
    done = run_whole(filtered_tree(scratch, sleeper, "SleeperB.Skips", "skips", command), "*")
    expected = r"Test +#1: skips \.+%s +[0-9.]+ sec\n(.*\n)*" % (r"\*\*\*Skipped" if reason else " +Passed")
    expected += "script skips: skipped:\n%s" % "".join("    %s\n" % re.escape(line) for line in reason) if reason \
        else r"100% tests passed(.*\n)*"
    if done.returncode != 0 or not re.search(expected + r"\Z", done.stdout) or \
            (not reason and "script skips" in done.stdout):
        return ["script test %s: status %d, expected 0 and a report that ends with a match of %s:\n%s%s" %
                (command, done.returncode, expected, done.stdout, done.stderr)]
    return []


def others_tree_faults(sleeper):
    """A run as root in a build tree of uid 65534's, whose script test
    passes: his ctest passes there afterwards, its records (Testing/) his
    to write."""
    name = "a run as root in a tree of uid 65534's"
    if skipped(name, unless_root("run ctest as another user")):
        return []
    place = tempfile.mkdtemp()
    try:
        os.chmod(place, 0o755)
        if skipped(name, out_of_others_reach(place)):
            return []
        tree = filtered_tree(place, sleeper, "SleeperB.Skips", "passes", "true")
        subprocess.run(["chown", "-R", "65534:65534", tree], check=True)
        done = run_whole(tree, "*")
        his = subprocess.run(USER + ["ctest"], cwd=os.path.join(tree, "tests"), capture_output=True, text=True)
        if done.returncode != 0 or his.returncode != 0:
            return ["%s: status %d, then his ctest's %d, expected 0 for both, in:\n%s%s%s%s" %
                    (name, done.returncode, his.returncode, done.stdout, done.stderr, his.stdout, his.stderr)]
        return []
    finally:
        shutil.rmtree(place)


def slow_removal_faults(scratch, sleeper):
    """SIGTERM to a run whose removal of its temporary places takes long
    (as on a busy machine, where run-offline's SIGKILL may come first):
    while that removal waits, the run has named what it ended, its own
    files are gone and the script test that outlives SIGTERM has ended;
    once the removal goes on, the run ends and leaves nothing in TMPDIR."""
    tree = outliving_tree(scratch, sleeper)
    place = tempfile.mkdtemp(dir=scratch)
    mark = str(uuid.uuid4())
    gate = os.path.join(scratch, mark)
    # rm, given the run's folder of places (which holds the script tests'
    # place), waits for the gate.
    path = path_with(scratch, "rm", """#!/bin/sh
for path; do
    [ ! -d "$path/scripts" ] || while [ ! -e %s ]; do sleep 0.05; done
done
exec %s "$@"
""" % (gate, shutil.which("rm")))
    stub = os.path.join(path.split(os.pathsep)[0], "rm")
    env = dict(marked_environment(mark), TMPDIR=place, PATH=path)
    name = "SIGTERM, removing the places slowly"
    faults = []
    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen([RUN_WHOLE, tree, "1"], env=env, stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True) as run:
        started = wait_for(lambda: both_running(mark, sleeper), DEADLINE)
        os.killpg(run.pid, signal.SIGTERM)
        removing = wait_for(lambda: any(argv[1:2] == [stub] for argv in marked_processes(mark).values()), DEADLINE)
        hangs_ended = wait_for(lambda: ["sleep", "600"] not in marked_processes(mark).values(), DEADLINE)
        own = [entry for entry in os.listdir(place) if not os.path.isdir(os.path.join(place, entry, "scripts"))]
        out.seek(0)
        said = out.read()
        open(gate, "w").close()
        faults += ending_faults(name, run, mark)
    ended = "run-whole: cut short by SIGTERM; ended the executables sleeper_tests and the script tests hangs that " \
            "were running\n"
    left = entries_in(place)
    if not started or not removing or ended not in said or own or not hangs_ended or left:
        faults.append("%s: %s; while the places were being removed, expected a line that says\n%snothing of the "
                      "run's own in TMPDIR (left: %s) and the script test ended (%s); left in TMPDIR at the end: %s, "
                      "in:\n%s" % (name, "started" if started else "the tests never started", ended, own,
                                    "it has" if hangs_ended else "it has not", left, said))
    return faults


def closed_output_faults(scratch, sleeper):
    """run-whole whose output is a pipe that its reader has closed (make test
    | head -1): the run ends at its first line as on a signal, ending the
    script test that hangs, with 141 (SIGPIPE), leaving nothing in TMPDIR
    and nothing running."""
    tree = tree_of(scratch, sleeper, "sleeper_tests", "hangs", "exec sleep 600")
    place = tempfile.mkdtemp(dir=scratch)
    mark = str(uuid.uuid4())
    env = dict(marked_environment(mark), TMPDIR=place)
    name = "output closed"
    reader, writer = os.pipe()
    os.close(reader)
    with tempfile.TemporaryFile("w+", dir=scratch) as err, \
            subprocess.Popen([RUN_WHOLE, tree, "1", "SleeperTemporary.Leaves"], env=env, stdout=writer, stderr=err,
                             start_new_session=True) as run:
        os.close(writer)
        faults = ending_faults(name, run, mark)
        err.seek(0)
        said = err.read()
    return faults + ending_state_faults(name, run.returncode, 141, place, said)


def linked_file_faults(scratch, sleeper):
    """A test that links one of the user's files into its scratch folder
    and leaves the folder unwritable (an ordinary user's rm cannot remove
    it): the run removes the folder, and the user's file keeps its mode."""
    tree = tree_of(scratch, sleeper, "sleeper_tests")
    place = tempfile.mkdtemp(dir=scratch)
    users = os.path.join(tempfile.mkdtemp(dir=scratch), "users_file")
    with open(users, "w") as f:
        f.write("the user's own\n")
    os.chmod(users, 0o600)
    done = run_whole(tree, "SleeperTemporary.LinksAFile", env={"TMPDIR": place, "SLEEPER_LINKED": users})
    mode = os.stat(users).st_mode & 0o7777
    left = entries_in(place)
    if done.returncode != 0 or mode != 0o600 or left:
        return ["a test's hard link: status %d, expected 0; the user's file's mode %o, expected 600; left in TMPDIR: "
                "%s\n%s%s" % (done.returncode, mode, left, done.stdout, done.stderr)]
    return []


def filtered_tree(scratch, sleeper, test_filter, script_test, command):
    """A tree whose executable runs the sleeper's tests of TEST_FILTER
    whatever the run's filter (GoogleTest takes the last option), and
    whose script test runs the shell command."""
    program = program_of(scratch, "filtered",
                         '#!/bin/sh\nexec "%s" "$@" --gtest_filter=%s\n' % (os.path.abspath(sleeper), test_filter))
    return tree_of(scratch, program, "sleeper_tests", script_test, command)


def failing_output_faults(scratch, sleeper, output):
    """run-whole whose output cannot be written: a full disk under it
    (make test > /dev/full) or no output at all (make test >&-, as a
    service may start it): its first line fails, and so does the run,
    which ends everything it started, the script test that hangs among
    them, and leaves nothing in TMPDIR."""
    tree = filtered_tree(scratch, sleeper, "SleeperTemporary.Leaves", "hangs", "exec sleep 600")
    place = tempfile.mkdtemp(dir=scratch)
    mark = str(uuid.uuid4())
    env = dict(marked_environment(mark), TMPDIR=place)
    command = [RUN_WHOLE, tree, "1"]
    if output == "closed":
        command = ["sh", "-c", 'exec "$@" >&-', "sh"] + command
    name = "output %s" % output
    with open("/dev/full" if output == "full" else os.devnull, "w") as out:
        faults, status, said = finished_run(scratch, name, command, mark, env, out)
    left = entries_in(place)
    if left or status == 0:
        faults.append("%s: status %s, expected a failure, left in TMPDIR: %s\n%s" % (name, status, left, said))
    return faults


def daemon_faults(scratch, sleeper):
    """A script test that leaves a daemon in a session of its own and
    passes: the run passes, and the daemon has ended with it."""
    tree = filtered_tree(scratch, sleeper, "SleeperB.Skips", "daemon", "setsid sleep 600 </dev/null >/dev/null 2>&1 &")
    mark = str(uuid.uuid4())
    name = "a script test's daemon"
    faults, status, said = finished_run(scratch, name, [RUN_WHOLE, tree, "1"], mark, marked_environment(mark))
    if status != 0:
        faults.append("%s: status %s, expected 0, in:\n%s" % (name, status, said))
    return faults


def executable_shell_faults(scratch, sleeper):
    """SIGTERM to the shell that runs an executable, alone, as it starts
    the executable's run (its timeout starts slowly, as on a busy machine,
    and has made no process group of its own yet): nothing of that run is
    left once the whole run has ended, however late timeout then starts."""
    tree = tree_of(scratch, sleeper, "sleeper_tests")
    mark = str(uuid.uuid4())
    gate = os.path.join(scratch, mark)
    # timeout that starts the run of the tests (not their listing) once
    # the test opens the gate.
    path = path_with(scratch, "timeout", """#!/bin/sh
case "$*" in *--gtest_shuffle*) while [ ! -e %s ]; do sleep 0.05; done ;; esac
exec %s "$@"
""" % (gate, shutil.which("timeout")))
    stub = os.path.join(path.split(os.pathsep)[0], "timeout")
    env = dict(marked_environment(mark), PATH=path)
    name = "SIGTERM to an executable's shell as it starts its run"
    faults = []

    def starting():
        return any(argv[1:2] == [stub] and "--gtest_shuffle" in argv for argv in marked_processes(mark).values())

    def shells():
        return [pid for pid, argv in marked_processes(mark).items() if argv[1:3] == [RUN_WHOLE, "--executable"]]

    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen([RUN_WHOLE, tree, "1", "SleeperTerm.*"], env=env, stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True) as run:
        started = wait_for(starting, DEADLINE)
        for pid in shells():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if not wait_for(lambda: not shells(), DEADLINE):
            faults.append("%s: the shell outlived SIGTERM" % name)
        open(gate, "w").close()
        faults += ending_faults(name, run, mark)
        out.seek(0)
        said = out.read()
    if not started:
        faults.append("%s: the run never started, in:\n%s" % (name, said))
    return faults


# How the TMPDIR of a run whose script test mounts there is given: as its
# real path, or otherwise than the mount table writes the mount points,
# which are real paths with a blank, a tab, a newline and a backslash in
# octal.
IN_OCTAL = "with a blank, a tab, a newline and a backslash"
TMPDIR_WRITTEN = ("as it is", "through a link", "with /./", IN_OCTAL)
# The runs of such a test: how it ends, and how its TMPDIR is given; and
# the runs of one that binds the user's folder below 22 folders of
# 200-byte names, a path longer than PATH_MAX.
MOUNTING = [(signum, written, False) for signum in (None, signal.SIGTERM) for written in TMPDIR_WRITTEN] + \
    [(signum, "as it is", True) for signum in (None, signal.SIGTERM)]


def written_place(scratch, written):
    """A folder for a run's TMPDIR, made in SCRATCH, and its path given as
    WRITTEN (one of TMPDIR_WRITTEN) names it."""
    place = tempfile.mkdtemp(dir=scratch, prefix="a b\tc\\040d\n" if written == IN_OCTAL else None)
    if written == "through a link":
        link = os.path.join(tempfile.mkdtemp(dir=scratch), "link")
        os.symlink(place, link)
        return place, link
    if written == "with /./":
        return place, os.path.join(os.path.dirname(place), ".", os.path.basename(place))
    return place, place


def mount_faults(scratch, sleeper, signum, written, buried):
    """A script test that mounts a file system in its TMPDIR, and one of the
    user's folders bound in that, or, where BURIED, binds the user's folder
    below folders whose path is longer than PATH_MAX (reached one at a
    time), and then passes, or waits until SIGNUM to the run ends it: the
    run unmounts them before it removes its places, so that the user's
    folder keeps its file, and leaves nothing in TMPDIR, however the run's
    TMPDIR is WRITTEN."""
    name = "a script test's %smounts, the run %s, its TMPDIR %s" % (
        "buried " if buried else "", signal.Signals(signum).name if signum else "ending by itself", written)
    if skipped(name, unless_root("mount in a test's place")):
        return []
    users = tempfile.mkdtemp(dir=scratch)
    with open(os.path.join(users, "kept"), "w") as f:
        f.write("the user's own\n")
    mounting = """cd "$TMPDIR" && for _ in $(seq 22); do mkdir %s && cd %s || exit; done &&
    mkdir users && mount --bind -c %s users""" % ("n" * 200, "n" * 200, users) if buried else \
        'mkdir "$TMPDIR/fs" && mount -t tmpfs qor "$TMPDIR/fs" && mkdir "$TMPDIR/fs/users" &&\n' \
        '    mount --bind %s "$TMPDIR/fs/users"' % users
    # bash goes down past PATH_MAX, where dash's cd fails.
    mounts = program_of(scratch, "mounts", "#!/bin/bash\n%s%s\n" % (mounting, " && exec sleep 600" if signum else ""))
    tree = filtered_tree(scratch, sleeper, "SleeperB.Skips", "mounts", "exec " + mounts)
    place, tmpdir = written_place(scratch, written)
    mark = str(uuid.uuid4())
    env = dict(marked_environment(mark), TMPDIR=tmpdir)
    faults = []
    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen(own_mounts([RUN_WHOLE, tree, "1"]), env=env, stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True) as run:
        if signum:
            if not wait_for(lambda: ["sleep", "600"] in marked_processes(mark).values(), DEADLINE):
                faults.append("%s: the script test never mounted" % name)
            os.killpg(run.pid, signum)
        faults += ending_faults(name, run, mark)
        out.seek(0)
        said = out.read()
    if not os.path.exists(os.path.join(users, "kept")):
        faults.append("%s: the file in the user's folder was removed through its mount, in:\n%s" % (name, said))
    return faults + ending_state_faults(name, run.returncode, 128 + signum if signum else 0, place, said)


# A user namespace of the command's own, where its uid is root's, with a
# mount namespace: there an ordinary user mounts too, and the mounts of the
# namespace above are locked, as the run may not undo them.
IN_NAMESPACES = ["unshare", "--user", "--map-root-user", "--mount"]


def hidden_link_faults(scratch, sleeper, signum):
    """A script test that binds a mount outside the run's place at two
    folders of its TMPDIR, mounts a file system over the folder that holds
    them, and puts in it, in the stead of the one, a link to the mount
    outside, and in the stead of the other's folder, a link to the folder
    that holds the mount outside; it also mounts a file system in TMPDIR.
    The run passes, or SIGNUM to the run ends it: the run unmounts the two
    file systems, and never through a link, so that the mount outside stays
    and keeps its file; the mounts hidden below the links stay, are named,
    and keep the place whole, which fails a run that would have passed."""
    name = "a script test's mounts hidden below links to a mount outside its place, the run %s" % (
        signal.Signals(signum).name if signum else "ending by itself")
    holder = tempfile.mkdtemp(dir=scratch)
    outside = os.path.join(holder, "outside")
    os.mkdir(outside)
    mounting = """cd "$TMPDIR" && mkdir -p plain fs/outside fs/holder/outside && mount -t tmpfs qor plain &&
    mount --bind %s fs/outside && mount --bind %s fs/holder/outside && mount -t tmpfs qor fs &&
    ln -s %s fs/outside && ln -s %s fs/holder""" % (outside, outside, outside, holder)
    mounts = program_of(scratch, "mounts", "#!/bin/sh\n%s%s\n" % (mounting, " && exec sleep 600" if signum else ""))
    tree = filtered_tree(scratch, sleeper, "SleeperB.Skips", "mounts", "exec " + mounts)
    place = tempfile.mkdtemp(dir=scratch)
    mark = str(uuid.uuid4())
    env = dict(marked_environment(mark), TMPDIR=place)
    # The mount outside is made, and looked at once the run has ended, in
    # the run's namespaces.
    staying = 'outside=$1 && shift && mount -t tmpfs qor "$outside" && touch "$outside/kept" && "$@"; status=$?\n' \
        '[ -e "$outside/kept" ] || echo "the mount outside the place is gone"; exit $status'
    command = IN_NAMESPACES + ["sh", "-c", staying, "sh", outside, RUN_WHOLE, tree, "1"]
    faults = []
    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True) as run:
        if signum and not wait_for(lambda: ["sleep", "600"] in marked_processes(mark).values(), DEADLINE):
            faults.append("%s: the script test never mounted" % name)
        elif signum:
            # To the run alone: the shell above it looks at the mount
            # outside once the run has ended.
            with open("/proc/%d/task/%d/children" % (run.pid, run.pid)) as children:
                os.kill(int(children.read().split()[0]), signum)
        faults += ending_faults(name, run, mark)
        out.seek(0)
        said = out.read()
    # The run's places are a folder of its own in TMPDIR.
    named = r"^run-whole: still mounted below (%s/tmp\.\w+), which it leaves as it is: " \
        r"\1/scripts/fs/outside; \1/scripts/fs/holder/outside$" % re.escape(place)
    expected = 128 + signum if signum else 1
    if run.returncode != expected or not re.search(named, said, re.M) or "gone" in said:
        faults.append("%s: status %s, expected %s, the mount outside kept and the mounts below the links alone "
                      "named, in:\n%s" % (name, run.returncode, expected, said))
    return faults


def kept_mount_faults(scratch):
    """A run whose place holds a mount that it cannot undo (locked: made in
    a user namespace above the run's own): the run removes nothing in the
    place, names the mount, and fails, though it would have passed; the
    user's folder bound there keeps its file."""
    name = "a place with a mount that cannot be undone"
    users = tempfile.mkdtemp(dir=scratch)
    with open(os.path.join(users, "kept"), "w") as f:
        f.write("the user's own\n")
    place = tempfile.mkdtemp(dir=scratch)
    os.mkdir(os.path.join(place, "users"))
    run = '. "$1" && run_name=check && end_at_exit "remove_place \\"\\$2\\"" && exit 0'
    locking = 'mount --bind "$1" "$2/users" && shift 2 && exec "$@"'
    command = IN_NAMESPACES + ["sh", "-c", locking, "sh", users, place] + IN_NAMESPACES + \
        ["sh", "-c", run, "sh", os.path.join(ROOT, "scripts", "run-ending.sh"), place]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=DEADLINE)
    said = "check: still mounted below %s, which it leaves as it is: %s\n" % (place, os.path.join(place, "users"))
    kept = os.path.exists(os.path.join(users, "kept"))
    if done.returncode != 1 or done.stdout != said or not kept:
        return ["%s: status %s, expected 1, the user's file kept (%s) and only a line that says\n%sin:\n%s" %
                (name, done.returncode, "it is" if kept else "it is not", said, done.stdout)]
    return []


def linked_place_faults(scratch):
    """A place that a test (as root) put a link in the stead of, to a folder
    with a mount in it: the place's removal removes the link, and unmounts
    nothing where it leads."""
    name = "a place that is a link to a folder with a mount"
    if skipped(name, unless_root("mount")):
        return []
    target = tempfile.mkdtemp(dir=scratch)
    place = os.path.join(tempfile.mkdtemp(dir=scratch), "place")
    os.symlink(target, place)
    removal = '. "$1" && mount -t tmpfs qor "$2" && remove_place "$3" && mountpoint -q "$2" && [ ! -e "$3" ]'
    command = own_mounts(["sh", "-c", removal, "sh", os.path.join(ROOT, "scripts", "run-ending.sh"), target, place])
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=DEADLINE)
    if done.returncode != 0:
        return ["%s: status %s, expected the link removed and its folder still mounted, in:\n%s" %
                (name, done.returncode, done.stdout)]
    return []


def cases(scratch, sleeper):
    tree = tree_of(scratch, sleeper, "sleeper_tests")
    compact_tree = tree_of(scratch, compact_report(scratch, sleeper), "sleeper_tests")
    case = functools.partial
    return [case(cut_short_faults, tree, *row) for row in CUT_SHORT] + \
        [case(passed_faults, compact_tree if row[1] else tree, *row) for row in PASSING] + \
        [case(erring_faults, scratch, tree, row) for row in ERRING] + \
        [case(script_faults, scratch, sleeper, *row) for row in SCRIPT_TESTS] + \
        [case(script_skip_faults, scratch, sleeper, *row) for row in SCRIPT_SKIPS] + \
        [case(others_tree_faults, sleeper)] + \
        [case(left_behind_faults, scratch, sleeper, *row) for row in LEAVING] + \
        [case(slow_removal_faults, scratch, sleeper), case(closed_output_faults, scratch, sleeper),
         case(linked_file_faults, scratch, sleeper), case(daemon_faults, scratch, sleeper),
         case(executable_shell_faults, scratch, sleeper)] + \
        [case(failing_output_faults, scratch, sleeper, output) for output in ("full", "closed")] + \
        [case(first_moments_faults, scratch, [RUN_WHOLE, tree, "1"], when) for when in MKTEMP_STUBS] + \
        [case(mount_faults, scratch, sleeper, *row) for row in MOUNTING] + [case(linked_place_faults, scratch), case(kept_mount_faults, scratch)] + \
        [case(hidden_link_faults, scratch, sleeper, signum) for signum in (None, signal.SIGTERM)] + \
        [case(killed_faults, scratch, sleeper, "run-whole"), case(no_proc_faults, scratch, "run-whole"),
         case(frozen_faults, scratch, "run-whole")]


if __name__ == "__main__":
    sys.exit(main(cases))
