#!/usr/bin/env python3
"""scripts/run-whole on a tree of one test executable, the sleeper (its
path the argument), each case running some of its tests by a filter: a run
cut short (stopped by a short QOR_TEST_TIMEOUT, by SIGKILL where SIGTERM
did not end it, ended with status 0 or aborted by a test, also after the
closing summary of a child that ran the test again, or of the test itself,
or after a child that crashed) must fail and name the one test that was
running and the tests that ended with their times, also where a test left
a line of output without its end; where a child wrote the report in its
place (a fork's, or one given the run's arguments or report path), it
fails too and says so.  With the waiting test filtered out, it passes in
one line that names the skipped test's reason, counted once where a
test's child skipped too; so does each reason of the rows a table skipped,
a reason of two lines, a skip without a reason, and a report that is
GoogleTest's in another layout.  A run that writes its own file where the
report goes fails and says so; a run of an executable that ends in an
error of run-whole's own (sed cannot write its log on a full disk) fails
the whole run, and names the executable, however its tests went.
Besides, trees with script tests (CTest label "script"): one that hangs is
stopped by twice the limit and named with its output; a crypto sandbox
that cannot be made shows its output; SIGINT (Ctrl-C), SIGTERM or SIGHUP to
the process group of a run started by run-offline, to the make alone
that started it as make test does, or to the .ci/run alone whose test
stage that make is, ends at once make, the run, run-offline's resolver,
and the executable and the script test that hang and outlive SIGTERM,
which the run names (.ci/run ends with 128 + the signal's number).
SIGHUP or SIGINT that make took before run-offline started ends the run
too, which run-offline says; run-offline started in the background of a
bash script, whose handling of SIGINT changes around its waits, runs its
command to the end; run-offline's watch takes under 1 % of a CPU.  A run
whose test made a folder with a file under TMPDIR leaves nothing in the
TMPDIR it was given, however it ends: passing where the test left them,
stopped by the time limit or by any of those signals while the test
waits; and it leaves nothing running, also where a test's child outlives
SIGTERM.  So does a run whose output is closed (a pager quit early),
which ends with SIGPIPE's status, and a run signalled as it makes its
first temporary file; a test's folder that an ordinary user's rm cannot
remove goes too, and the user's file that it linked there keeps its mode.
Where removing the run's places after a signal takes long, the run has
named what it ended, removed its own files and ended the script test
before.  Where run-offline had to kill the run after its 3 s (a machine
too busy), what the run left is not judged, only what it did first.
SIGINT to run-offline or to .ci/run while its command starts (before
timeout can take SIGINT) ends it all the same; .ci/run at a terminal
gives its setup stage the terminal to read.
The cases run at once, so that the one that waits for SIGKILL sets the
time of the whole.

    tests/scripts/run_whole_test.py SLEEPER
"""
import concurrent.futures
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RUN_WHOLE = os.path.join(ROOT, "scripts", "run-whole")
# make test starts run-whole inside it; it isolates only where it runs as
# root, and its resolver must end with the run as well.
RUN_OFFLINE = os.path.join(ROOT, "scripts", "run-offline")
# The limit of the runs that it must stop: long enough for the sleeper to
# start its waiting test however busy the machine, which takes it
# milliseconds, and a sanitized sleeper up to a second on a busy machine.
LIMIT = 5
# The limit of the runs that end by themselves, far beyond their time: a
# run whose tests start children of a sanitized sleeper took over 2 s on a
# busy machine, and one cut short there fails for the machine, not the code.
ENDING_LIMIT = 60
# Far beyond every run's time, short of a hung test's: twice the longer
# limit, by which run-whole has killed what outlives SIGTERM.
DEADLINE = 2 * ENDING_LIMIT + 30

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
# The signals that end a run at once, each sent to the run's process group,
# to the make that started it alone, and to the .ci/run alone whose test
# stage started that make.
STOPPING = [(signum, to) for to in ("group", "make", "ci")
            for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)]
# The signals that make, starting run-offline, takes just before
# run-offline looks at it (a terminal closed, Ctrl-C at once).
EARLY = [signal.SIGHUP, signal.SIGINT]
# The seconds over which run-offline's processor time is measured, and
# the share of a CPU that it may take.
COST_SECONDS = 4
COST_SHARE = 0.01

# How the runs end that must leave nothing of their tests' temporary files
# behind: the filter, the signal and where it goes, as in STOPPING (no
# signal: the run ends by itself, with the status given).
LEAVING = [("SleeperTemporary.Leaves", None, "group", 0), ("SleeperTemporary.Waits", None, "group", 1)] + \
          [("SleeperTemporary.Waits", signum, to, None) for signum, to in STOPPING]

# The trees with a script test: the executable's name, the script test's
# name and shell command, what the report must hold, the run's limit.
SCRIPT_TESTS = [
    ("sleeper_tests", "hangs", "echo waits for ever; exec sleep 600",
     r"Test +#1: hangs \.+\*\*\*Timeout +[0-9.]+ sec\nwaits for ever\n", LIMIT),
    ("provider_tests", "provider_sandbox", "echo no key could be made; exit 1",
     r"Test +#1: provider_sandbox \.+\*\*\*Failed +[0-9.]+ sec\nno key could be made\n", ENDING_LIMIT),
]


def run_whole(tree, test_filter, limit=ENDING_LIMIT, path=None, env=None):
    """The run under a time limit of LIMIT seconds, stopped with everything
    it started after DEADLINE, with PATH if given and the variables of ENV
    besides."""
    env = dict(os.environ, QOR_TEST_TIMEOUT=str(limit), PATH=path or os.environ["PATH"], **(env or {}))
    with subprocess.Popen([RUN_WHOLE, tree, "1", test_filter], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, start_new_session=True) as run:
        try:
            out, err = run.communicate(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            out, err = run.communicate()
            err += "no end after %d s\n" % DEADLINE
    return subprocess.CompletedProcess(run.args, run.returncode, out, err)


def program_of(scratch, name, text):
    """An executable file NAME in a folder of its own that holds TEXT."""
    path = os.path.join(tempfile.mkdtemp(dir=scratch), name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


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


def path_with(scratch, name, text):
    """A PATH whose command NAME is the program TEXT."""
    return os.path.dirname(program_of(scratch, name, text)) + os.pathsep + os.environ["PATH"]


def full_disk_path(scratch):
    """A PATH whose sed cannot write a file in place, as on a full disk."""
    return path_with(scratch, "sed", """#!/bin/sh
for argument; do
    case $argument in -i*) echo "sed: couldn't flush $TMPDIR/sedX: No space left on device" >&2; exit 4 ;; esac
done
exec %s "$@"
""" % shutil.which("sed"))


def tree_of(scratch, program, executable, script_test=None, command=None):
    """A build tree whose tests/ holds the program (the sleeper) as
    EXECUTABLE and, if named, a script test that runs the shell command."""
    tree = tempfile.mkdtemp(dir=scratch)
    os.mkdir(os.path.join(tree, "tests"))
    os.symlink(os.path.abspath(program), os.path.join(tree, "tests", executable))
    if script_test:
        with open(os.path.join(tree, "tests", "CTestTestfile.cmake"), "w") as f:
            f.write('add_test(%s "/bin/sh" "-c" "%s")\nset_tests_properties(%s PROPERTIES LABELS script)\n' %
                    (script_test, command, script_test))
    return tree


def cut_short_faults(done, test_filter, status, timed_out, last, besides, child_report):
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


def passed_faults(done, test_filter, compact, skipped, reasons):
    expected = r"whole sleeper_tests: passed \(seed \d+\), %d skipped:\n%s" \
               r"executables: 1 passed, 0 failed\n" % (skipped, "".join("    %s\n" % re.escape(line) for line in reasons))
    if done.returncode != 0 or not re.fullmatch(expected, done.stdout):
        return ["%s%s: status %d, expected 0 and only:\n%s\n%s%s" %
                (test_filter, " (the report in one line)" if compact else "", done.returncode, expected, done.stdout,
                 done.stderr)]
    return []


def erring_faults(done, test_filter):
    expected = "whole sleeper_tests: FAILED: its run ended in an error (above) before its report\n" \
               "run-whole: xargs, which ran the executables, ended with status 123\n" \
               "executables: 0 passed, 1 failed\n"
    if done.returncode != 1 or done.stdout != expected or "No space left on device" not in done.stderr:
        return ["%s, sed failing: status %d, expected 1 and only:\n%s\n%s%s" %
                (test_filter, done.returncode, expected, done.stdout, done.stderr)]
    return []


def script_faults(done, executable, script_test, command, expected):
    if done.returncode != 1 or not re.search(expected, done.stdout):
        return ["script test %s: status %d, expected 1 and a report that matches %s:\n%s%s" %
                (script_test, done.returncode, expected, done.stdout, done.stderr)]
    return []


def marked_processes(mark):
    """The processes whose environment has QOR_RUN_WHOLE_CHECK=MARK, each
    pid with its arguments (zombies have no environment left)."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if ("QOR_RUN_WHOLE_CHECK=" + mark).encode() in f.read().split(b"\0"):
                    # Empty where the process ended after its environment
                    # was read.
                    with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                        found[int(pid)] = os.fsdecode(cmdline.read()).split("\0")[:-1] or ["(ended)"]
        except OSError:
            pass
    return found


def status_field(pid, name):
    """The field NAME of the status of the process PID; "0" once it has
    ended."""
    try:
        with open("/proc/%d/status" % pid) as f:
            return next((line.split()[1] for line in f if line.startswith(name + ":")), "0")
    except OSError:
        return "0"


def marked_environment(mark):
    """The environment of a run whose processes carry MARK, with a long
    time limit: its own namespace, also where make test runs this in one,
    and a make of its own."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("QOR_OFFLINE_INSIDE", "MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    env.update(QOR_TEST_TIMEOUT="600", QOR_RUN_WHOLE_CHECK=mark)
    return env


def ending_faults(name, run, mark, seconds=DEADLINE):
    """Whether RUN, and every process that carries MARK, ended within
    SECONDS; what is left then gets SIGKILL."""
    faults = []
    try:
        run.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        faults.append("%s: %s did not end within %d s" % (name, run.args[0], seconds))
    if not wait_for(lambda: not marked_processes(mark), seconds):
        faults.append("%s: left running: %s" % (name, marked_processes(mark)))
    for pid in marked_processes(mark):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return faults


# What run-offline says where the command outlived the signal by its 3 s,
# which a busy machine can make too short for run-whole's cleaning up: the
# run is then judged by what it did first, its report of what it ended.
KILLED = "run-offline: the command outlived SIG"


def judged(faults, said):
    """FAULTS, but those of what was left (running, or in TMPDIR) where the
    output SAID that run-offline had to kill the command."""
    return [fault for fault in faults if KILLED not in said or ": left " not in fault]


def wait_for(condition, seconds):
    """Whether CONDITION() came true within SECONDS."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def ci_clone(scratch, makefile, setup=None):
    """A clone for .ci/run (the real one, linked) whose format passes at
    once, whose setup is the program SETUP (one that passes at once if not
    given) and whose make test runs the makefile."""
    clone = tempfile.mkdtemp(dir=scratch)
    os.mkdir(os.path.join(clone, ".ci"))
    os.symlink(os.path.join(ROOT, ".ci", "run"), os.path.join(clone, ".ci", "run"))
    os.mkdir(os.path.join(clone, "scripts"))
    os.symlink(os.path.join(ROOT, "scripts", "pass-signal.sh"), os.path.join(clone, "scripts", "pass-signal.sh"))
    for name, program in (("setup.sh", setup or shutil.which("true")), ("format", shutil.which("true"))):
        os.symlink(program, os.path.join(clone, "scripts", name))
    os.symlink(makefile, os.path.join(clone, "Makefile"))
    return clone


def started_as(scratch, command, to):
    """COMMAND, the run-offline of a run, as a run signalled TO ("group",
    "make" or "ci") is started: itself, or by a make whose recipe's shell
    gives way to it as make test's, or by the .ci/run whose test stage that
    make is."""
    makefile = program_of(scratch, "Makefile", "test:\n\texec %s\n" % " ".join(command))
    if to == "make":
        return ["make", "-s", "-f", makefile, "test"]
    if to == "ci":
        return [os.path.join(ci_clone(scratch, makefile), ".ci", "run")]
    return command


def signal_name(signum, to):
    """How a row names SIGNUM sent TO its place."""
    return signal.Signals(signum).name + {"group": "", "make": " to make", "ci": " to .ci/run"}[to]


def outliving_tree(scratch, sleeper):
    """A tree whose executable's one test, whatever the filter (GoogleTest
    takes the last option), and whose script test outlive SIGTERM."""
    outliving = program_of(scratch, "outliving",
                           '#!/bin/sh\nexec "%s" "$@" --gtest_filter=SleeperTerm.*\n' % os.path.abspath(sleeper))
    return tree_of(scratch, outliving, "sleeper_tests", "hangs", "trap '' TERM; exec sleep 600")


def both_running(mark, sleeper):
    """Whether the sleeper's run and the script test that hangs, of the
    processes that carry MARK, are running."""
    running = marked_processes(mark).values()
    return any(argv[0] == os.path.abspath(sleeper) and "--gtest_shuffle" in argv for argv in running) and \
        ["sleep", "600"] in running


def entries_in(folder):
    """Every path in FOLDER, relative to it, sorted."""
    return sorted(os.path.relpath(os.path.join(top, entry), folder)
                  for top, folders, files in os.walk(folder) for entry in folders + files)


def stopped_faults(scratch, sleeper, signum, to):
    """SIGNUM, once the sleeper's test and a script test, each of which
    outlives SIGTERM, are running, to the run's process group (Ctrl-C gives
    SIGINT, a closed terminal SIGHUP), to the make alone that started the
    run as make test does (a runner's cancel sends SIGTERM, a closed
    terminal SIGHUP to the make that leads its session), or to the .ci/run
    alone whose test stage that make is (a runner's cancel, kill), ends the
    run and every process it started within seconds, run-offline's resolver
    among them, and the run names the executable and the script test it
    ended; .ci/run names the stage and ends with 128 + the signal's
    number."""
    tree = outliving_tree(scratch, sleeper)
    mark = str(uuid.uuid4())
    command = started_as(scratch, [RUN_OFFLINE, RUN_WHOLE, tree, "1"], to)
    name = signal_name(signum, to)
    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen(command, env=marked_environment(mark), stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True) as run:
        started = wait_for(lambda: both_running(mark, sleeper), DEADLINE)
        if to == "group":
            os.killpg(run.pid, signum)
        else:
            os.kill(run.pid, signum)
        faults = ending_faults(name, run, mark)
        if not started:
            faults.append("%s: the test and the script test never started" % name)
        out.seek(0)
        said = out.read()
        faults = judged(faults, said)
        ended = "run-whole: cut short by %s; ended the executables sleeper_tests and the script tests hangs that " \
                "were running\n" % signal.Signals(signum).name
        if started and ended not in said:
            faults.append("%s: no line that says\n%sin:\n%s" % (name, ended, said))
        stage_ended = "ci: test cut short by %s after " % signal.Signals(signum).name
        if to == "ci" and (run.returncode != 128 + signum or not re.search(re.escape(stage_ended) + r"\d+:\d\d\n", said)):
            faults.append("%s: status %s, expected %d and a line that says %sM:SS, in:\n%s" %
                          (name, run.returncode, 128 + signum, stage_ended, said))
    return faults


def early_faults(scratch, signum):
    """SIGNUM to the make alone that runs run-offline, taken by make before
    run-offline has started, ends the run within seconds with nothing left,
    and run-offline says which signal make took."""
    mark = str(uuid.uuid4())
    gate = os.path.join(scratch, mark)
    makefile = program_of(scratch, "Makefile", "test:\n\twhile [ ! -e %s ]; do sleep 0.05; done; exec %s sleep 600\n" %
                          (gate, RUN_OFFLINE))
    signame = signal.Signals(signum).name
    name = "%s to make before run-offline" % signame
    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen(["make", "-s", "-f", makefile, "test"], env=marked_environment(mark), stdout=out,
                             stderr=subprocess.STDOUT, start_new_session=True) as make:
        # The recipe's shell, which waits for the gate (its sleeps come and
        # go too fast to be seen on a busy machine).
        recipe = wait_for(lambda: any(gate in argv[-1] for argv in marked_processes(mark).values()), DEADLINE)
        os.kill(make.pid, signum)

        # make takes back the signal's default action as it takes it.
        taken = wait_for(lambda: not int(status_field(make.pid, "SigCgt"), 16) & 1 << (signum - 1), 10)
        open(gate, "w").close()
        faults = ending_faults(name, make, mark)
        out.seek(0)
        said = out.read()
    ended = "run-offline: make (%d) took %s: ending the run with %s\n" % (make.pid, signame, signame)
    if not recipe or not taken or ended not in said:
        faults.append("%s: %s, no line that says\n%sin:\n%s" %
                      (name, "make took it" if taken else "make never took it", ended, said))
    return faults


def background_script_faults(scratch):
    """run-offline, started in the background with SIGINT at its default by
    a bash script that waits for a command, catching SIGINT, while
    run-offline starts, and then reads a command's output with SIGINT at
    its default, runs its command to the end: nobody sent a signal."""
    mark = str(uuid.uuid4())
    script = program_of(scratch, "script", """#!/bin/bash
set -m
%s sh -c 'sleep 6; echo the command ended by itself' &
set +m
sleep 3
output=$(sleep 2)
wait $!
""" % RUN_OFFLINE)
    name = "run-offline in the background of a script"
    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen([script], env=marked_environment(mark), stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True) as run:
        faults = ending_faults(name, run, mark, ENDING_LIMIT)
        out.seek(0)
        said = out.read()
    if run.returncode != 0 or "the command ended by itself\n" not in said or "ending the run" in said:
        faults.append("%s: status %s, expected 0 and the command's own end, in:\n%s" % (name, run.returncode, said))
    return faults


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


def lost_interrupt_faults(scratch, runner):
    """SIGINT to RUNNER alone ("run-offline", as its watch of make gives
    it, or ".ci/run", as Ctrl-C of a run in the background) while its
    command starts slowly (as on a busy machine), before timeout has its
    handler and SIGINT, which a background job starts with ignored, is
    lost on it: the run ends all the same with 130 and nothing running,
    however long the command then takes to start."""
    mark = str(uuid.uuid4())
    gate = os.path.join(scratch, mark)
    # timeout that starts once the test opens the gate.
    path = path_with(scratch, "timeout", "#!/bin/sh\nwhile [ ! -e %s ]; do sleep 0.05; done\nexec %s \"$@\"\n" %
                     (gate, shutil.which("timeout")))
    stub = os.path.join(path.split(os.pathsep)[0], "timeout")
    env = dict(marked_environment(mark), PATH=path)
    if runner == "run-offline":
        command = [RUN_OFFLINE, "sleep", "600"]
    else:
        # The first stage, setup, is the command that starts slowly.
        setup = program_of(scratch, "setup.sh", "#!/bin/sh\nexec sleep 600\n")
        clone = ci_clone(scratch, program_of(scratch, "Makefile", "test:\n\ttrue\n"), setup)
        command = [os.path.join(clone, ".ci", "run")]
    name = "SIGINT to %s while its command starts" % runner
    faults = []
    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             start_new_session=True) as run:
        starting = wait_for(lambda: any(argv[1:2] == [stub] for argv in marked_processes(mark).values()), DEADLINE)
        os.kill(run.pid, signal.SIGINT)

        # The runner has taken the signal, ignores the next, and passed it
        # on: it waits (the shell's wait for a child suspends it until a
        # signal), or has ended.
        def acted():
            waiting = open_or_empty("/proc/%d/wchan" % run.pid).startswith(("do_wait", "sigsuspend"))
            return int(status_field(run.pid, "SigIgn"), 16) & 1 << (signal.SIGINT - 1) and waiting or \
                run.poll() is not None

        if not wait_for(acted, DEADLINE):
            faults.append("%s: %s never took SIGINT" % (name, runner))
        open(gate, "w").close()
        faults += ending_faults(name, run, mark)
        out.seek(0)
        said = out.read()
    if not starting or run.returncode != 130:
        faults.append("%s: %s, status %s, expected 130, in:\n%s" %
                      (name, "started" if starting else "the command never started", run.returncode, said))
    return faults


def open_or_empty(path):
    """The text of the file at PATH; empty where it cannot be read."""
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def terminal_faults(scratch):
    """.ci/run at a terminal, the leader of its session: its setup stage
    has the terminal for its input and may read it (sudo asks for a
    password there), and the run goes on with the answer."""
    mark = str(uuid.uuid4())
    setup = program_of(scratch, "setup.sh", """#!/bin/sh
[ -t 0 ] || { echo "setup: the input is no terminal"; exit 1; }
printf 'password: '
read answer
echo "setup read $answer"
""")
    clone = ci_clone(scratch, program_of(scratch, "Makefile", "test:\n\ttrue\n"), setup)
    name = ".ci/run at a terminal"
    said = b""
    controller, terminal = os.openpty()
    with subprocess.Popen(["setsid", "--ctty", os.path.join(clone, ".ci", "run")], env=marked_environment(mark),
                          stdin=terminal, stdout=terminal, stderr=terminal) as run:
        os.close(terminal)
        # The stages after setup end at once (this clone has no layer
        # check, which fails the run); the output ends with the session.
        answered = False
        deadline = time.monotonic() + DEADLINE
        while time.monotonic() < deadline:
            if not answered and b"password: " in said:
                os.write(controller, b"yes\n")
                answered = True
            if select.select([controller], [], [], 0.1)[0]:
                try:
                    said += os.read(controller, 4096)
                except OSError:  # every end of the terminal closed
                    break
        faults = ending_faults(name, run, mark)
    os.close(controller)
    text = said.decode(errors="replace").replace("\r\n", "\n")
    if "setup read yes\nci: setup took " not in text:
        faults.append("%s: setup never read the answer that its terminal gave, in:\n%s" % (name, text))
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
    left = entries_in(place)
    if left or run.returncode != 141:
        faults.append("%s: status %s, expected 141, left in TMPDIR: %s\n%s" % (name, run.returncode, left, said))
    return faults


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


def first_moments_faults(scratch, command):
    """SIGTERM to COMMAND (run-whole or run-offline) as it makes its first
    temporary file: the run ends with 143 and leaves nothing in TMPDIR."""
    place = tempfile.mkdtemp(dir=scratch)
    mark = str(uuid.uuid4())
    path = path_with(scratch, "mktemp", "#!/bin/sh\nkill -TERM $PPID\nexec %s \"$@\"\n" % shutil.which("mktemp"))
    env = dict(marked_environment(mark), TMPDIR=place, PATH=path)
    name = "SIGTERM to %s at its first temporary file" % os.path.basename(command[0])
    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True) as run:
        faults = ending_faults(name, run, mark)
        out.seek(0)
        said = out.read()
    left = entries_in(place)
    if left or run.returncode != 143:
        faults.append("%s: status %s, expected 143, left in TMPDIR: %s\n%s" % (name, run.returncode, left, said))
    return faults


def processor_seconds(pids):
    """The processor time of each of PIDS that runs, with that of the
    children it has waited for, in seconds by pid."""
    found = {}
    for pid in pids:
        try:
            with open("/proc/%d/schedstat" % pid) as f:
                own = int(f.read().split()[0]) / 1e9
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # The children's user and system time, fields 16 and 17.
        found[pid] = own + (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")
    return found


def watcher_cost_faults(scratch):
    """run-offline, while its command waits, takes less than COST_SHARE of
    a CPU besides its command and its resolver: what watches the process
    that started it polls at little cost."""
    mark = str(uuid.uuid4())
    with subprocess.Popen([RUN_OFFLINE, "sleep", "600"], env=marked_environment(mark), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, start_new_session=True) as run:
        def watchers():
            # The children of run-offline but its command's timeout and its
            # resolver (python3 -u - FILE).
            return [pid for pid, argv in marked_processes(mark).items()
                    if status_field(pid, "PPid") == str(run.pid) and argv[0] != "timeout" and "-u" not in argv]

        waiting = wait_for(lambda: ["sleep", "600"] in marked_processes(mark).values(), DEADLINE)
        time.sleep(1)
        before, start = processor_seconds(watchers()), time.monotonic()
        time.sleep(COST_SECONDS)
        after, seconds = processor_seconds(before), time.monotonic() - start
        os.killpg(run.pid, signal.SIGTERM)
        faults = ending_faults("run-offline's cost", run, mark)
    spent = sum(after[pid] - before[pid] for pid in after)
    if not waiting or not after or spent > COST_SHARE * seconds:
        faults.append("run-offline's cost: %.3f s of processor time in %.1f s by %s, expected less than %d %% of "
                      "a CPU" % (spent, seconds, sorted(after) or "no watcher", COST_SHARE * 100))
    return faults


def left_behind_faults(scratch, sleeper, test_filter, signum, to, status):
    """The run of TEST_FILTER, started as stopped_faults starts it, with
    a TMPDIR of its own, ended by SIGNUM sent TO its place once the test
    has made its file, or by itself with STATUS (the time limit stops the
    waiting test), leaves that TMPDIR empty and nothing of its own
    running."""
    tree = tree_of(scratch, sleeper, "sleeper_tests")
    place = tempfile.mkdtemp(dir=scratch)
    mark = str(uuid.uuid4())
    env = marked_environment(mark)
    env.update(QOR_TEST_TIMEOUT=str(600 if signum else LIMIT), TMPDIR=place)
    command = started_as(scratch, [RUN_OFFLINE, RUN_WHOLE, tree, "1", test_filter], to)
    name = "%s, %s" % (test_filter, signal_name(signum, to) if signum else "ending by itself")
    faults = []

    def made():
        return any("kept" in files for _, _, files in os.walk(place))

    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True) as run:
        if signum:
            if not wait_for(made, DEADLINE):
                faults.append("%s: the test never made its file under TMPDIR" % name)
            (os.killpg if to == "group" else os.kill)(run.pid, signum)
        faults += ending_faults(name, run, mark, DEADLINE)
        out.seek(0)
        said = out.read()
    faults = judged(faults, said)
    left = entries_in(place) if KILLED not in said else []
    if left or (status is not None and run.returncode != status):
        faults.append("%s: status %s%s, left in TMPDIR: %s\n%s" %
                      (name, run.returncode, "" if status is None else ", expected %d" % status, left, said))
    return faults


def main():
    # The runs start with the default action of each signal that ends them,
    # also where this test was started with one ignored (nohup).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, signal.SIG_DFL)
    with tempfile.TemporaryDirectory() as scratch:
        sleeper = sys.argv[1]
        tree = tree_of(scratch, sleeper, "sleeper_tests")
        compact_tree = tree_of(scratch, compact_report(scratch, sleeper), "sleeper_tests")
        cases = (len(CUT_SHORT) + len(SCRIPT_TESTS) + len(PASSING) + len(ERRING) + len(STOPPING) + len(EARLY) + 10 +
                 len(LEAVING))
        with concurrent.futures.ThreadPoolExecutor(cases) as pool:
            cut_short = [(pool.submit(run_whole, tree, case[0], LIMIT if case[2] else ENDING_LIMIT), case)
                         for case in CUT_SHORT]
            scripts = [(pool.submit(run_whole, tree_of(scratch, sleeper, *case[:3]), "*", case[4]), case[:4])
                       for case in SCRIPT_TESTS]
            passing = [(pool.submit(run_whole, compact_tree if case[1] else tree, case[0]), case) for case in PASSING]
            erring = [(pool.submit(run_whole, tree, case, path=full_disk_path(scratch)), case) for case in ERRING]
            stopped = [pool.submit(stopped_faults, scratch, sleeper, *case) for case in STOPPING]
            stopped += [pool.submit(early_faults, scratch, signum) for signum in EARLY]
            stopped += [pool.submit(background_script_faults, scratch), pool.submit(watcher_cost_faults, scratch)]
            stopped += [pool.submit(slow_removal_faults, scratch, sleeper),
                        pool.submit(lost_interrupt_faults, scratch, "run-offline"),
                        pool.submit(lost_interrupt_faults, scratch, ".ci/run"),
                        pool.submit(terminal_faults, scratch), pool.submit(closed_output_faults, scratch, sleeper),
                        pool.submit(linked_file_faults, scratch, sleeper)]
            stopped += [pool.submit(first_moments_faults, scratch, command)
                        for command in ([RUN_WHOLE, tree, "1"], [RUN_OFFLINE, "sleep", "600"])]
            leaving = [pool.submit(left_behind_faults, scratch, sleeper, *case) for case in LEAVING]
            failures = []
            for done in stopped:
                failures += done.result()
            for done in leaving:
                failures += done.result()
            for done, case in passing:
                failures += passed_faults(done.result(), *case)
            for done, case in erring:
                failures += erring_faults(done.result(), case)
            for done, case in cut_short:
                failures += cut_short_faults(done.result(), *case)
            for done, case in scripts:
                failures += script_faults(done.result(), *case)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
