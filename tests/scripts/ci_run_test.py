#!/usr/bin/env python3
""".ci/run in a clone of its own whose stages pass at once but the one
under test, with the sleeper (its path the argument) for its test stage's
run.  SIGINT, SIGTERM or SIGHUP to .ci/run alone ends at once its test
stage, the run, the resolver, and the executable and script test that
outlive SIGTERM; .ci/run names the stage, ends with 128 + the signal's
number and leaves nothing in TMPDIR; the run-whole below says what it
cut short also where its end outlasts every grace above it (as on a busy
machine).  SIGINT while a stage's command
starts ends it all the same, also where the signal is lost there.
SIGTERM to it leaves nothing in TMPDIR also where the stage, given 5 s,
got SIGKILL before it removed its own folder there.  At a
terminal, its setup stage has the terminal to read; a terminal closed
while that stage runs ends .ci/run with SIGHUP's status.  SIGINT before
its traps, while it starts to hold what it starts, ends it by its default
action; a process below it that it may not signal is named, not waited
for; without /proc it refuses to start; without python3 its setup runs.
SIGKILL to it ends its test stage's run with all it started.  A process
below it that outlives SIGKILL, also one of the run-offline of its test
stage, holds it no longer than its end's one deadline, and is named
once, in a line of its own name, "ci".

    tests/scripts/ci_run_test.py SLEEPER
"""
import functools
import os
import select
import signal
import subprocess
import sys
import time
import uuid

from runs_support import (DEADLINE, ENDING_SIGNALS, ci_clone, early_interrupt_faults, ending_faults, finished_run,
                          frozen_faults, killed_faults, left_behind_faults, lost_interrupt_faults, main,
                          marked_environment, marked_processes, no_proc_faults, path_with, program_of,
                          refused_end_faults, slow_removal_faults, stopped_faults, wait_for)

# The signals that end a run at once, each sent to the .ci/run alone whose
# test stage started the run's make.
STOPPING = [(signum, "ci") for signum in ENDING_SIGNALS]
# The runs ended by those signals while their test waits, which must
# leave nothing of its temporary files behind, as left_behind_faults
# takes them.
LEAVING = [("SleeperTemporary.Waits", signum, to, None) for signum, to in STOPPING]


def at_terminal(scratch, setup, mark):
    """.ci/run of a clone whose setup stage is the shell script SETUP, at a
    terminal of its own, the leader of its session, its processes carrying
    MARK: the run, and the controller of the terminal."""
    makefile = program_of(scratch, "Makefile", "test:\n\ttrue\n")
    clone = ci_clone(scratch, makefile, program_of(scratch, "setup.sh", setup))
    controller, terminal = os.openpty()
    run = subprocess.Popen(["setsid", "--ctty", os.path.join(clone, ".ci", "run")], env=marked_environment(mark),
                           stdin=terminal, stdout=terminal, stderr=terminal)
    os.close(terminal)
    return run, controller


def read_terminal(controller, said, until):
    """SAID with what the terminal's CONTROLLER gives after it, read until
    UNTIL(what was read) holds, every end of the terminal has closed, or
    DEADLINE has passed."""
    deadline = time.monotonic() + DEADLINE
    while not until(said) and time.monotonic() < deadline:
        if select.select([controller], [], [], 0.1)[0]:
            try:
                said += os.read(controller, 4096)
            except OSError:  # every end of the terminal closed
                break
    return said


def terminal_faults(scratch):
    """.ci/run at a terminal, the leader of its session: its setup stage
    has the terminal for its input and may read it (sudo asks for a
    password there), and the run goes on with the answer."""
    mark = str(uuid.uuid4())
    run, controller = at_terminal(scratch, """#!/bin/sh
[ -t 0 ] || { echo "setup: the input is no terminal"; exit 1; }
printf 'password: '
read answer
echo "setup read $answer"
""", mark)
    name = ".ci/run at a terminal"
    with run:
        said = read_terminal(controller, b"", lambda said: b"password: " in said)
        os.write(controller, b"yes\n")
        # The stages after setup end at once (this clone has no layer
        # check, which fails the run); the output ends with the session.
        said = read_terminal(controller, said, lambda said: False)
        faults = ending_faults(name, run, mark)
    os.close(controller)
    text = said.decode(errors="replace").replace("\r\n", "\n")
    if "setup read yes\nci: setup took " not in text:
        faults.append("%s: setup never read the answer that its terminal gave, in:\n%s" % (name, text))
    return faults


def closed_terminal_faults(scratch):
    """.ci/run at a terminal that is closed while its setup stage runs:
    the run ends with 129 (SIGHUP), although it cannot say so there, and
    leaves nothing running."""
    mark = str(uuid.uuid4())
    run, controller = at_terminal(scratch, "#!/bin/sh\necho setup runs\nexec sleep 600\n", mark)
    name = ".ci/run at a terminal that closes"
    with run:
        said = read_terminal(controller, b"", lambda said: b"setup runs" in said)
        started = wait_for(lambda: ["sleep", "600"] in marked_processes(mark).values(), DEADLINE)
        os.close(controller)
        faults = ending_faults(name, run, mark)
    if not started or run.returncode != 129:
        faults.append("%s: status %s, expected 129, in:\n%s" % (name, run.returncode, said.decode(errors="replace")))
    return faults


def no_python_faults(scratch):
    """.ci/run on a machine without python3 (a minimal image), which its
    setup stage would install: setup runs."""
    mark = str(uuid.uuid4())
    name = ".ci/run without python3"
    clone = ci_clone(scratch, program_of(scratch, "Makefile", "test:\n\ttrue\n"),
                     program_of(scratch, "setup.sh", "#!/bin/sh\necho setup runs\n"))
    path = path_with(scratch, "python3", '#!/bin/sh\necho "$0: not found" >&2\nexit 127\n')
    faults, status, said = finished_run(scratch, name, [os.path.join(clone, ".ci", "run")], mark,
                                        dict(marked_environment(mark), PATH=path))
    if "setup runs\nci: setup took " not in said:
        faults.append("%s: status %s, setup never ran, in:\n%s" % (name, status, said))
    return faults


def cases(scratch, sleeper):
    case = functools.partial
    return [case(stopped_faults, scratch, sleeper, *row) for row in STOPPING] + \
        [case(stopped_faults, scratch, sleeper, signal.SIGTERM, "ci", True)] + \
        [case(left_behind_faults, scratch, sleeper, *row) for row in LEAVING] + \
        [case(lost_interrupt_faults, scratch, ".ci/run", taken) for taken in (False, True)] + \
        [case(terminal_faults, scratch), case(closed_terminal_faults, scratch),
         case(slow_removal_faults, scratch, ".ci/run"), case(early_interrupt_faults, scratch, ".ci/run"),
         case(refused_end_faults, scratch, ".ci/run"), case(no_proc_faults, scratch, ".ci/run"),
         case(no_python_faults, scratch), case(killed_faults, scratch, sleeper, ".ci/run")] + \
        [case(frozen_faults, scratch, runner) for runner in (".ci/run", ".ci/run over run-offline")]


if __name__ == "__main__":
    sys.exit(main(cases))
