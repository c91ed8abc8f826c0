"""What the checks of the test run's scripts (scripts/run-whole,
scripts/run-offline, .ci/run) share: runs of them on trees of the sleeper
(a test executable whose tests wait, outlive SIGTERM, crash or skip),
their processes found by a mark in their environment and judged to have
all ended, and the runner of a check's cases, which runs them all at once,
so that the slowest sets the time of the whole.  A case that makes files
makes them in the check's scratch folder, which goes with the check.
"""
import concurrent.futures
import contextlib
import functools
import grp
import os
import re
import shutil
import signal
import stat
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
# The signals that end a run at once.
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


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
    return written_program(os.path.join(tempfile.mkdtemp(dir=scratch), name), text)


def written_program(path, text):
    """PATH, written as an executable file that holds TEXT.  A child
    writes it: where this process held it open for writing, the child that
    another case's thread forks at that moment would hold it too, until it
    starts its program, and running the file then fails ("Text file
    busy")."""
    subprocess.run(["sh", "-c", 'cat > "$1" && chmod 755 "$1"', "sh", path], input=text, text=True, check=True)
    return path


def path_with(scratch, name, text):
    """A PATH whose command NAME is the program TEXT."""
    return os.path.dirname(program_of(scratch, name, text)) + os.pathsep + os.environ["PATH"]


def tree_of(scratch, program, executable, script_test=None, command=None):
    """A build tree whose tests/ holds the program (the sleeper) as
    EXECUTABLE and, if named, a script test that runs the shell command
    (and skips with status 77)."""
    tree = tempfile.mkdtemp(dir=scratch)
    os.mkdir(os.path.join(tree, "tests"))
    os.symlink(os.path.abspath(program), os.path.join(tree, "tests", executable))
    if script_test:
        with open(os.path.join(tree, "tests", "CTestTestfile.cmake"), "w") as f:
            f.write('add_test(%s "/bin/sh" "-c" "%s")\n'
                    'set_tests_properties(%s PROPERTIES LABELS script SKIP_RETURN_CODE 77)\n' %
                    (script_test, command, script_test))
    return tree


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
    time limit and a make of its own."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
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


def finished_run(scratch, name, command, mark, env, stdout=None):
    """COMMAND, started in a session of its own with the environment ENV,
    run until it and every process that carries MARK has ended (as
    ending_faults judges it, NAME naming the run): its faults, its status
    and what it wrote (standard error alone where STDOUT is given)."""
    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen(command, env=env, stdout=stdout or out, stderr=out if stdout else subprocess.STDOUT,
                             start_new_session=True) as run:
        faults = ending_faults(name, run, mark)
        out.seek(0)
        return faults, run.returncode, out.read()


def wait_for(condition, seconds):
    """Whether CONDITION() came true within SECONDS."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def open_or_empty(path):
    """The text of the file at PATH; empty where it cannot be read."""
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def entries_in(folder):
    """Every path in FOLDER, relative to it, sorted."""
    return sorted(os.path.relpath(os.path.join(top, entry), folder)
                  for top, folders, files in os.walk(folder) for entry in folders + files)


def ending_state_faults(name, status, expected, place, said):
    """The fault where a run ended with another STATUS than EXPECTED or left
    anything in its TMPDIR PLACE, with what it SAID."""
    left = entries_in(place)
    if left or status != expected:
        return ["%s: status %s, expected %s, left in TMPDIR: %s\n%s" % (name, status, expected, left, said)]
    return []


def ci_clone(scratch, makefile, setup=None):
    """A clone for .ci/run (the real one, linked) whose format passes at
    once, whose setup is the program SETUP (one that passes at once if not
    given) and whose make test runs the makefile."""
    clone = tempfile.mkdtemp(dir=scratch)
    os.mkdir(os.path.join(clone, ".ci"))
    os.symlink(os.path.join(ROOT, ".ci", "run"), os.path.join(clone, ".ci", "run"))
    os.mkdir(os.path.join(clone, "scripts"))
    os.symlink(os.path.join(ROOT, "scripts", "run-ending.sh"), os.path.join(clone, "scripts", "run-ending.sh"))
    for name, program in (("setup.sh", setup or shutil.which("true")), ("format", shutil.which("true"))):
        os.symlink(program, os.path.join(clone, "scripts", name))
    os.symlink(makefile, os.path.join(clone, "Makefile"))
    return clone


def runner_of(scratch, runner, program):
    """How RUNNER ("run-whole", "run-offline" or ".ci/run") is started to
    run PROGRAM: as the test executable of run-whole's tree, run-offline's
    command, or the first stage, setup, of .ci/run in a clone whose make
    test passes at once."""
    if runner == "run-whole":
        return [RUN_WHOLE, tree_of(scratch, program, "sleeper_tests"), "1"]
    if runner == "run-offline":
        return [RUN_OFFLINE, program]
    clone = ci_clone(scratch, program_of(scratch, "Makefile", "test:\n\ttrue\n"), program)
    return [os.path.join(clone, ".ci", "run")]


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


@contextlib.contextmanager
def cpu_held_busy(cpu):
    """A process that spins on the CPU CPU alone, in a process group of its
    own, while the block runs: SIGKILL to that group ends it as the block
    ends, however it ends, or as a signal ends the check (it carries no
    mark, and no signal to a run reaches it)."""
    spinning = [shutil.which("taskset"), "-c", str(cpu), sys.executable, "-c", "while True: pass"]
    with subprocess.Popen(spinning, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          start_new_session=True) as spinner:
        def ended():
            try:
                os.killpg(spinner.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            with undone_at_signal_while("spinner %d" % spinner.pid, ended):
                yield
        finally:
            ended()


@contextlib.contextmanager
def undone_at_signal_while(key, undo):
    """UNDO, a function of no arguments, held in UNDONE_AT_SIGNAL by KEY
    while the block runs."""
    UNDONE_AT_SIGNAL[key] = undo
    try:
        yield
    finally:
        UNDONE_AT_SIGNAL.pop(key, None)


def stopped_faults(scratch, sleeper, signum, to, slow_end=False, busy_cpu=False):
    """SIGNUM, once the sleeper's test and a script test, each of which
    outlives SIGTERM, are running, to the run's process group (Ctrl-C gives
    SIGINT, a closed terminal SIGHUP), to the make alone that started the
    run as make test does (a runner's cancel sends SIGTERM, a closed
    terminal SIGHUP to the make that leads its session), or to the .ci/run
    alone whose test stage that make is (a runner's cancel, kill), ends the
    run and every process it started within seconds, run-offline's resolver
    among them, and the run names the executable and the script test it
    ended; .ci/run names the stage and ends with 128 + the signal's
    number.  Where SLOW_END, run-whole's end takes longer than the grace
    that each runner above it gives its command, as on a busy machine,
    where its processes wait for a CPU: each waits for the run below it to
    end its own group, and the line is said all the same.  Where BUSY_CPU
    too, the run and a process that spins beside it share one CPU
    (taskset), and make ends by the signal, as a shell shows by the status
    128 + its number.
    """
    tree = outliving_tree(scratch, sleeper)
    mark = str(uuid.uuid4())
    gate = os.path.join(scratch, mark)
    command = started_as(scratch, [RUN_OFFLINE, RUN_WHOLE, tree, "1"], to)
    name = signal_name(signum, to) + (", run-whole ending slowly" if slow_end else "") + \
        (" on a CPU held busy" if busy_cpu else "")
    env = marked_environment(mark)
    if slow_end:
        env["PATH"] = path_with(scratch, "date", SLOW_END_DATE % (gate, gate, shutil.which("date")))
    # One CPU of those this check may run on, all of the run's processes
    # on it beside the spinner.
    cpu = min(os.sched_getaffinity(0))
    if busy_cpu:
        command = [shutil.which("taskset"), "-c", str(cpu)] + command
    with cpu_held_busy(cpu) if busy_cpu else contextlib.nullcontext(), \
            tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True) as run, \
            undone_at_signal_while(mark, lambda: open(gate, "w").close() or ended_run(run, mark)):
        # A signal that ends the check (main) opens the gate of a slow end
        # and ends the run, as it ends the spinner.
        started = wait_for(lambda: both_running(mark, sleeper), DEADLINE)
        if to == "group":
            os.killpg(run.pid, signum)
        else:
            os.kill(run.pid, signum)
        if slow_end:
            graces_over(mark, gate, 2 if to == "ci" else 1)
        faults = ending_faults(name, run, mark)
        if not started:
            faults.append("%s: the test and the script test never started" % name)
        out.seek(0)
        said = out.read()
        ended = "run-whole: cut short by %s; ended the executables sleeper_tests and the script tests hangs that " \
                "were running\n" % signal.Signals(signum).name
        if started and ended not in said:
            faults.append("%s: no line that says\n%sin:\n%s" % (name, ended, said))
        stage_ended = "ci: test cut short by %s after " % signal.Signals(signum).name
        if to == "ci" and (run.returncode != 128 + signum or not re.search(re.escape(stage_ended) + r"\d+:\d\d\n", said)):
            faults.append("%s: status %s, expected %d and a line that says %sM:SS, in:\n%s" %
                          (name, run.returncode, 128 + signum, stage_ended, said))
        if busy_cpu and to == "make" and run.returncode != -signum:
            faults.append("%s: status %s, expected %s's (%d in a shell), in:\n%s" %
                          (name, run.returncode, signal.Signals(signum).name, 128 + signum, said))
    return faults


# A stand-in for date, formatted with a gate twice and the real date.
# Called by run-whole as it ends (for the deadline of its end), which it
# tells by the signals that a run ignores while it ends, it makes
# GATE.waiting and waits until GATE exists, as on a busy machine; else it
# is date.
SLOW_END_DATE = """#!/bin/sh
ignored=0
while read -r key value; do [ "$key" != SigIgn: ] || ignored=$value; done </proc/$$/status
script=$(tr '\\0' '\\n' </proc/$PPID/cmdline | sed -n 2p)
option=$(tr '\\0' '\\n' </proc/$PPID/cmdline | sed -n 3p)
if [ "${script##*/}" = run-whole ] && [ "$option" != --executable ] &&
    [ $((0x$ignored & 0x5003)) -eq $((0x5003)) ]; then
    touch %s.waiting
    while [ ! -e %s ]; do sleep 0.05; done
fi
exec %s "$@"
"""


def graces_over(mark, gate, runners):
    """Opens GATE once run-whole, of the run whose processes carry MARK,
    waits there as it ends and the grace that each of the RUNNERS above it
    gives its command is over (the sleeps of 3 s and of 5 s that time them
    have been seen, and have ended), or once run-whole was ended meanwhile."""
    graces = set()

    def over():
        running = marked_processes(mark)
        graces.update(pid for pid, argv in running.items() if argv in (["sleep", "3"], ["sleep", "5"]))
        whole_gone = not any(argv[1:2] == [RUN_WHOLE] and "--executable" not in argv for argv in running.values())
        return whole_gone or len(graces) >= runners and not graces & set(running)

    wait_for(lambda: os.path.exists(gate + ".waiting"), DEADLINE)
    wait_for(over, DEADLINE)
    open(gate, "w").close()


def lost_interrupt_faults(scratch, runner, taken):
    """SIGINT to RUNNER alone ("run-offline", as its watch of make gives
    it, or ".ci/run", as Ctrl-C of a run in the background) while its
    command starts slowly (as on a busy machine), before timeout has its
    handler and SIGINT, which a background job starts with ignored, is
    lost on it, or, where TAKEN, taken there and lost (the runner's shell
    just forked for the command holds the runner's traps until it has
    started it): the run ends all the same with 130 and nothing running,
    however long the command then takes to start."""
    mark = str(uuid.uuid4())
    gate = os.path.join(scratch, mark)
    # timeout that starts once the test opens the gate.
    path = path_with(scratch, "timeout", """#!%s
import os, signal, sys, time
if %r:
    signal.signal(signal.SIGINT, lambda *_: None)
while not os.path.exists(%r):
    time.sleep(0.05)
os.execv(%r, sys.argv)
""" % (sys.executable, taken, gate, shutil.which("timeout")))
    stub = os.path.join(path.split(os.pathsep)[0], "timeout")
    env = dict(marked_environment(mark), PATH=path)
    command = runner_of(scratch, runner, program_of(scratch, "waits", "#!/bin/sh\nexec sleep 600\n"))
    name = "SIGINT to %s while its command starts%s" % (runner, ", taken there" if taken else "")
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


def slow_removal_faults(scratch, runner):
    """SIGTERM to RUNNER alone ("run-offline" or ".ci/run") while its
    command runs, a command that removes its folder in TMPDIR at SIGTERM
    only after a wait far past the runner's grace, so that the grace's
    SIGKILL cuts its removal short: the run ends with 143, nothing
    running, and leaves nothing in the TMPDIR it was given."""
    place = tempfile.mkdtemp(dir=scratch)
    mark = str(uuid.uuid4())
    command = runner_of(scratch, runner, program_of(scratch, "slow-removal", """#!/bin/sh
folder=$(mktemp -d)
trap 'sleep 600; rm -rf "$folder"; exit 143' TERM
touch "$folder/kept"
sleep 600 &
wait
"""))
    env = dict(marked_environment(mark), TMPDIR=place)
    name = "SIGTERM to %s whose command removes its folder in TMPDIR too slowly" % runner
    faults = []
    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             start_new_session=True) as run:
        if not wait_for(lambda: any("kept" in files for _, _, files in os.walk(place)), DEADLINE):
            faults.append("%s: the command never made its folder" % name)
        os.kill(run.pid, signal.SIGTERM)
        faults += ending_faults(name, run, mark)
        out.seek(0)
        said = out.read()
    return faults + ending_state_faults(name, run.returncode, 143, place, said)


# How mktemp is ended as a run makes its first temporary file: SIGTERM to
# the run, before mktemp starts, or to the run's process group, mktemp's
# too, once mktemp has made its file and before it prints the name.
MKTEMP_STUBS = {
    "before": "#!/bin/sh\nkill -TERM $PPID\nexec %s \"$@\"\n",
    "after": "#!/bin/sh\nmade=$(%s \"$@\") || exit\nkill -TERM 0\nsleep 5\necho \"$made\"\n",
}


def first_moments_faults(scratch, command, when):
    """SIGTERM to COMMAND (run-whole or run-offline) as it makes its first
    temporary file, WHEN as MKTEMP_STUBS gives: the run ends with 143 and
    leaves nothing in TMPDIR."""
    place = tempfile.mkdtemp(dir=scratch)
    mark = str(uuid.uuid4())
    path = path_with(scratch, "mktemp", MKTEMP_STUBS[when] % shutil.which("mktemp"))
    env = dict(marked_environment(mark), TMPDIR=place, PATH=path)
    name = "SIGTERM to %s at its first temporary file, %s mktemp made it" % (os.path.basename(command[0]), when)
    faults, status, said = finished_run(scratch, name, command, mark, env)
    return faults + ending_state_faults(name, status, 143, place, said)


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
    left = entries_in(place)
    if left or (status is not None and run.returncode != status):
        faults.append("%s: status %s%s, left in TMPDIR: %s\n%s" %
                      (name, run.returncode, "" if status is None else ", expected %d" % status, left, said))
    return faults


def gated_path(scratch, gate, stubs):
    """A folder for PATH whose commands named in STUBS, each given by the
    interpreter (a path) that runs it, wait until GATE exists and then run
    the real command, as on a busy machine: in that interpreter's own code,
    so that a signal meanwhile meets its handling of it.  Each makes the
    file GATE.waiting as it starts to wait."""
    folder = tempfile.mkdtemp(dir=scratch)
    waiting = gate + ".waiting"
    for name, interpreter in stubs.items():
        wait = ('open(my $f, ">", %r); close($f);\nselect(undef, undef, undef, 0.05) until -e %r;\n'
                "exec {%r} %r, @ARGV;" if interpreter.endswith("perl") else
                "import os, sys, time\nopen(%r, 'w').close()\nwhile not os.path.exists(%r):\n    time.sleep(0.05)\n"
                "os.execv(%r, [%r] + sys.argv[1:])\n") % (waiting, gate, shutil.which(name), name)
        written_program(os.path.join(folder, name), "#!%s\n%s\n" % (interpreter, wait))
    return folder


def early_interrupt_faults(scratch, runner):
    """SIGINT to RUNNER (".ci/run" or "run-offline") while it makes itself
    the holder of what it starts, before it has traps: the interpreter that
    does it starts slowly (a stub of perl and of python3 waits for a gate).
    The signal ends the run by its default action, with nothing said, its
    command never started, nothing running and nothing in TMPDIR: an
    interpreter that takes SIGINT itself would print its trace and end 1,
    or go on."""
    mark = str(uuid.uuid4())
    gate = os.path.join(scratch, mark)
    place = tempfile.mkdtemp(dir=scratch)
    ran = os.path.join(scratch, mark + ".ran")
    stubs = gated_path(scratch, gate, {"perl": shutil.which("perl"), "python3": sys.executable})
    env = dict(marked_environment(mark), TMPDIR=place, PATH=stubs + os.pathsep + os.environ["PATH"])
    command = runner_of(scratch, runner, program_of(scratch, "command", "#!/bin/sh\ntouch %s\n" % ran))
    name = "SIGINT to %s as it starts to hold what it starts" % runner
    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             start_new_session=True) as run:
        holding = wait_for(lambda: os.path.exists(gate + ".waiting"), DEADLINE)
        os.kill(run.pid, signal.SIGINT)
        # An interpreter that went on waits for the gate.
        wait_for(lambda: run.poll() is not None, DEADLINE)
        open(gate, "w").close()
        faults = ending_faults(name, run, mark)
        out.seek(0)
        said = out.read()
    left = entries_in(place)
    if not holding or run.returncode not in (130, -signal.SIGINT) or said or os.path.exists(ran) or left:
        faults.append("%s: %s, status %s, expected 130 or SIGINT's default action, with nothing said, the command "
                      "not run (%s) and nothing left in TMPDIR (%s), in:\n%s" %
                      (name, "held" if holding else "never held", run.returncode,
                       "it ran" if os.path.exists(ran) else "it did not", left, said))
    return faults


def skipped(name, why):
    """Whether the case NAME skips for the reason WHY, which is printed
    where it is given."""
    if why:
        print("skipped: %s: %s" % (name, why))
    return bool(why)


def unless_root(what):
    """The reason for which a case that needs root to do WHAT skips; None
    where this runs as root."""
    return None if os.geteuid() == 0 else "needs root to " + what


def out_of_others_reach(*paths):
    """Why another user cannot reach the folders PATHS: the first folder on
    the real path of one of them, from the root down to itself, that lets no
    other user search it (a per-user TMPDIR of mode 0700); None where he
    reaches them all."""
    for path in paths:
        walked = "/"
        for part in os.path.realpath(path).split(os.sep):
            walked = os.path.join(walked, part)
            try:
                mode = os.stat(walked).st_mode
            except OSError as error:
                return "needs another user to reach %s, but %s cannot be read: %s" % (path, walked, error.strerror)
            if not mode & stat.S_IXOTH:
                return "needs another user to reach %s, but %s (mode %04o) lets no other user search it" % \
                    (path, walked, stat.S_IMODE(mode))
    return None


def own_mounts(command, first="true"):
    """COMMAND, run as root in a mount namespace of its own, whose mounts
    the machine never sees, after the shell command FIRST."""
    return ["unshare", "-m", "--propagation", "private", "sh", "-c", first + ' && exec "$@"', "sh"] + command


def no_proc_faults(scratch, runner):
    """RUNNER (as runner_of starts it, with a program that makes a file)
    started where /proc cannot be read, as in a chroot or a container
    without it: it cannot find what it starts and so not end it, and
    refuses to start, in one line that says why, with a failing status."""
    name = "%s without /proc" % runner
    if skipped(name, unless_root("mount an empty /proc in a mount namespace")):
        return []
    mark = str(uuid.uuid4())
    ran = os.path.join(scratch, mark + ".ran")
    program = program_of(scratch, "command", "#!/bin/sh\ntouch %s\n" % ran)
    command = own_mounts(runner_of(scratch, runner, program), "mount -t tmpfs qor /proc")
    faults, status, said = finished_run(scratch, name, command, mark, marked_environment(mark))
    if status == 0 or len(said.splitlines()) != 1 or "/proc" not in said or os.path.exists(ran):
        faults.append("%s: status %s, expected a failure, one line that names /proc and the command not run (%s), "
                      "in:\n%s" % (name, status, "it ran" if os.path.exists(ran) else "it did not", said))
    return faults


def unused_group():
    """A group id that names no group of the machine."""
    gid = 64000
    while True:
        try:
            grp.getgrgid(gid)
        except KeyError:
            return gid
        gid += 1


def refused_end_faults(scratch, runner):
    """RUNNER (".ci/run" or "run-offline"), run by an ordinary user, whose
    command leaves below it a process that the user may not signal (a
    setuid root helper that took root's ids, as sudo at its prompt, which
    this case, as root, makes): the run ends all the same, without trying
    it again and again, and names that process as left running on standard
    error.  It skips where that user cannot reach TMPDIR or the scripts (a
    per-user TMPDIR)."""
    name = "%s with a process below it that it may not end" % runner
    if skipped(name, unless_root("make a setuid root helper, and to run the runner as another user") or
               out_of_others_reach(tempfile.gettempdir(), ROOT)):
        return []
    # A folder of the case's that the user may read, with a setuid root
    # copy of setpriv that only the case's group may run.
    shared = tempfile.mkdtemp()
    try:
        if skipped(name, "TMPDIR is mounted nosuid" if os.statvfs(shared).f_flag & os.ST_NOSUID else None):
            return []
        group = unused_group()
        held = os.path.join(shared, "held")
        shutil.copy(shutil.which("setpriv"), held)
        os.chown(held, 0, group)
        os.chmod(held, 0o4750)
        # It ends once the helper runs sleep as root.
        program = program_of(shared, "command", """#!/bin/sh
%s --reuid=0 --regid=0 --clear-groups sleep 600 </dev/null >/dev/null 2>&1 &
until read -r name </proc/$!/comm && [ "$name" = sleep ]; do
    [ -e /proc/$! ] || exit 1
    sleep 0.05
done
""" % held)
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--groups=%d" % group] + \
            runner_of(shared, runner, program)
        for folder, _, _ in os.walk(shared):
            os.chmod(folder, 0o755)
        place = os.path.join(shared, "tmp")
        os.mkdir(place)
        os.chmod(place, 0o1777)
        mark = str(uuid.uuid4())
        env = dict(marked_environment(mark), TMPDIR=place)
        with tempfile.TemporaryFile("w+", dir=scratch) as out, \
                subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                 start_new_session=True) as run:
            try:
                run.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                pass
            ended = run.poll() is not None
            # The root process, left running as said, ends here.
            held_pids = [pid for pid, argv in marked_processes(mark).items() if argv == ["sleep", "600"]]
            for pid in held_pids:
                os.kill(pid, signal.SIGKILL)
            faults = ending_faults(name, run, mark)
            out.seek(0)
            said = out.read()
    finally:
        shutil.rmtree(shared)
    named = len(held_pids) == 1 and "left running: %d sleep, which it may not signal\n" % held_pids[0] in said
    if not ended or not named:
        faults.append("%s: %s, expected it to end and name the root process %s as left running, in:\n%s" %
                      (name, "ended with status %s" % run.returncode if ended else "no end", held_pids, said))
    return faults


def killed_faults(scratch, sleeper, runner):
    """SIGKILL to RUNNER alone ("run-whole", "run-offline" running it as
    make test does, or ".ci/run" whose test stage's make runs that), once
    the sleeper's test and a script test, each of which outlives SIGTERM,
    are running (a user's kill -9, the kernel short of memory): the runner
    can end nothing itself, but nothing that it started runs on,
    run-offline's resolver neither."""
    tree = outliving_tree(scratch, sleeper)
    mark = str(uuid.uuid4())
    command = [RUN_WHOLE, tree, "1"]
    if runner != "run-whole":
        command = started_as(scratch, [RUN_OFFLINE] + command, "ci" if runner == ".ci/run" else "group")
    # What the run leaves in its TMPDIR goes with the scratch folder.
    env = dict(marked_environment(mark), TMPDIR=tempfile.mkdtemp(dir=scratch))
    name = "SIGKILL to %s" % runner
    with subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          stdin=subprocess.DEVNULL, start_new_session=True) as run:
        started = wait_for(lambda: both_running(mark, sleeper), DEADLINE)
        os.kill(run.pid, signal.SIGKILL)
        faults = ending_faults(name, run, mark)
    if not started:
        faults.append("%s: the test and the script test never started" % name)
    return faults


# The deadline of a run's end, from its start, by which it gives up on what
# outlives SIGKILL, and the time a run may take beyond it to end: far more
# than the few commands of its end take on a busy machine, far less than a
# second deadline would.
END_DEADLINE = 10
END_MARGIN = 5


def freezer_hierarchy():
    """Where a cgroup v1 freezer hierarchy is mounted; None where none is:
    a process frozen there outlives SIGKILL until it is thawed (cgroup v2's
    freezer lets SIGKILL end a frozen process)."""
    with open("/proc/self/mounts") as mounts:
        for line in mounts:
            _, point, kind, options = line.split()[:4]
            if kind == "cgroup" and "freezer" in options.split(","):
                return point
    return None


def thawed(cgroup):
    """Thaws the freezer cgroup CGROUP, ends what runs in it (a frozen
    process that got SIGKILL ends as it thaws) and removes it."""
    with open(os.path.join(cgroup, "freezer.state"), "w") as state:
        state.write("THAWED")

    def ended():
        for pid in open_or_empty(os.path.join(cgroup, "cgroup.procs")).split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
        return not open_or_empty(os.path.join(cgroup, "cgroup.procs")).split()

    wait_for(ended, DEADLINE)
    os.rmdir(cgroup)


# What the check undoes where a signal ends it, each a function of no
# arguments, by a key of its own: what a case changed on the machine while
# it runs (a frozen process), and, made first and so undone last, the
# check's scratch folder.
UNDONE_AT_SIGNAL = {}


def ended_run(run, mark):
    """Ends RUN, whose processes carry MARK, by SIGTERM, as a user would,
    and waits until they have ended."""
    try:
        os.kill(run.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    wait_for(lambda: not marked_processes(mark), DEADLINE)


def undone_at_signal(signum, frame):
    """Undoes what UNDONE_AT_SIGNAL holds, the latest first, and then ends
    the check by the default action of SIGNUM."""
    for undo in reversed(list(UNDONE_AT_SIGNAL.values())):
        try:
            undo()
        except OSError:  # the case itself was undoing it
            pass
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def frozen_faults(scratch, runner):
    """SIGTERM to RUNNER (as runner_of starts it, or ".ci/run over
    run-offline", whose test stage's make runs run-offline) while its
    command runs, which has left below it a process that outlives SIGKILL
    (frozen in a cgroup, as one in an uninterruptible wait on a server
    gone): the run gives up on it at the one deadline of its end, whatever
    steps the end takes, and ends with SIGTERM's status within a margin of
    that deadline, having named the process once, under its own name.  The
    case thaws the cgroup when the run has ended, and the process ends: only
    SIGKILL to the check in those seconds leaves it frozen, named as left
    running by the run above the check."""
    name = "SIGTERM to %s with a process below it that outlives SIGKILL" % runner
    hierarchy = freezer_hierarchy()
    if skipped(name, unless_root("freeze a process in a cgroup") or
               (None if hierarchy else "needs a cgroup v1 freezer, where a frozen process outlives SIGKILL")):
        return []
    mark = str(uuid.uuid4())
    cgroup = os.path.join(hierarchy, "qor-" + mark)
    try:
        os.mkdir(cgroup)
    except OSError as error:
        skipped(name, "cannot make a freezer cgroup in %s: %s" % (hierarchy, error.strerror))
        return []
    # A signal that ends the check thaws the process, removes the cgroup
    # and ends the run too (main).
    UNDONE_AT_SIGNAL[mark] = lambda: thawed(cgroup)
    program = program_of(scratch, "frozen", """#!/bin/sh
sleep 601 &
echo $! >%(cgroup)s/cgroup.procs
echo FROZEN >%(cgroup)s/freezer.state
until [ "$(cat %(cgroup)s/freezer.state)" = FROZEN ]; do sleep 0.05; done
exec sleep 600
""" % {"cgroup": cgroup})
    command = started_as(scratch, [RUN_OFFLINE, program], "ci") if runner == ".ci/run over run-offline" else \
        runner_of(scratch, runner, program)
    # .ci/run's lines say "ci".
    own_name = "ci" if runner.startswith(".ci/run") else runner
    try:
        with tempfile.TemporaryFile("w+", dir=scratch) as out, \
                subprocess.Popen(command, env=marked_environment(mark), stdout=out, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, start_new_session=True) as run:
            UNDONE_AT_SIGNAL[mark] = lambda: thawed(cgroup) or ended_run(run, mark)
            started = wait_for(lambda: open_or_empty(os.path.join(cgroup, "freezer.state")).strip() == "FROZEN" and
                               ["sleep", "600"] in marked_processes(mark).values(), DEADLINE)
            frozen = ["%s %s" % (pid, open_or_empty("/proc/%s/comm" % pid).strip())
                      for pid in open_or_empty(os.path.join(cgroup, "cgroup.procs")).split()]
            signalled = time.monotonic()
            os.kill(run.pid, signal.SIGTERM)
            try:
                run.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                pass
            seconds = time.monotonic() - signalled
            thawed(cgroup)
            faults = ending_faults(name, run, mark)
            out.seek(0)
            said = out.read()
    finally:
        UNDONE_AT_SIGNAL.pop(mark, None)
        if os.path.exists(cgroup):
            thawed(cgroup)
    named = "%s: left running: %s, which outlived SIGKILL\n" % (own_name, "; ".join(frozen))
    if not started or len(frozen) != 1 or seconds > END_DEADLINE + END_MARGIN or run.returncode != 143 or \
            said.count("left running") != 1 or named not in said:
        faults.append("%s: %s, status %s after %.1f s, expected 143 within %d s and one line that says\n%sin:\n%s" %
                      (name, "started" if started else "never started", run.returncode, seconds,
                       END_DEADLINE + END_MARGIN, named, said))
    return faults


def run_cases(cases):
    """The faults of CASES, functions of no arguments that each return a
    list of faults, all run at once: one thread for each."""
    with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
        return [fault for faults in pool.map(lambda case: case(), cases) for fault in faults]


def main(cases_of):
    """The status of a check whose cases CASES_OF(scratch, sleeper) gives,
    each in the form run_cases takes, given the check's scratch folder and
    the sleeper (the first argument); the faults are printed."""
    # The runs start with the default action of each signal that ends them,
    # also where this test was started with one ignored (nohup): a handler
    # is reset at exec.  A signal that ends the check undoes what its cases
    # changed on the machine first.
    for signum in ENDING_SIGNALS:
        signal.signal(signum, undone_at_signal)
    with tempfile.TemporaryDirectory() as scratch:
        UNDONE_AT_SIGNAL[scratch] = functools.partial(shutil.rmtree, scratch, True)
        failures = run_cases(cases_of(scratch, sys.argv[1]))
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0
