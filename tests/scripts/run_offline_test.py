#!/usr/bin/env python3
"""scripts/run-offline, running scripts/run-whole on a tree of the sleeper
(its path the argument) as make test does, or a command of its own.
SIGINT (Ctrl-C), SIGTERM or SIGHUP to the run's process group, or to the
make alone that started it, ends at once make, the run, the resolver, and
the executable and script test that outlive SIGTERM, which the run names;
it leaves nothing in TMPDIR; the run names what it ended also where its
end outlasts run-offline's grace (as on a busy machine), also where the
run shares one CPU with a process that spins.  So does SIGHUP or
SIGINT that make took
before run-offline started, which run-offline says, SIGINT to run-offline
while its command starts (lost there or not), SIGTERM as it makes its
first temporary file, and SIGTERM as its watcher starts, of which nothing
is left running when it ends.  SIGTERM to it while its command runs
leaves nothing in TMPDIR, also where the command, given 3 s, got SIGKILL
before it removed its own folder there.  Started with SIGTERM ignored, it
leaves nothing running either, its resolver neither.  Started in the background
of a bash script, whose handling of SIGINT changes around its waits, it
runs its command to the end; its watch takes under 1 % of a CPU.  SIGINT
before its traps ends it by its default action; a process below it that
it may not signal is named, not waited for; without /proc it refuses to
start; SIGKILL to it leaves nothing running, its resolver neither; a
run-offline that its command starts runs, and sees no variable of its; a
process below it that outlives SIGKILL holds it no longer than its end's
one deadline, and is named once; SIGTERM to the check while that process
is frozen leaves neither it nor its cgroup.  A relative TMPDIR given to
make test or .ci/run is the folder where they started, and left empty.

    tests/scripts/run_offline_test.py SLEEPER
"""
import functools
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

from runs_support import (DEADLINE, ENDING_LIMIT, ENDING_SIGNALS, MKTEMP_STUBS, RUN_OFFLINE, RUN_WHOLE,
                          early_interrupt_faults, ending_faults, ending_state_faults, entries_in, freezer_hierarchy, open_or_empty,
                          skipped, started_as, thawed, tree_of, unless_root, finished_run, first_moments_faults, frozen_faults, killed_faults,
                          left_behind_faults,
                          lost_interrupt_faults, main, marked_environment, marked_processes, no_proc_faults,
                          path_with, program_of, refused_end_faults, slow_removal_faults, status_field,
                          stopped_faults, wait_for)

# The signals that end a run at once, each sent to the run's process group
# and to the make that started it alone.
STOPPING = [(signum, to) for to in ("group", "make") for signum in ENDING_SIGNALS]
# The signals that make, starting run-offline, takes just before
# run-offline looks at it (a terminal closed, Ctrl-C at once).
EARLY = [signal.SIGHUP, signal.SIGINT]
# The seconds over which run-offline's processor time is measured, and
# the share of a CPU that it may take.
COST_SECONDS = 4
COST_SHARE = 0.01
# The runs ended by those signals while their test waits, which must
# leave nothing of its temporary files behind, as left_behind_faults
# takes them.
LEAVING = [("SleeperTemporary.Waits", signum, to, None) for signum, to in STOPPING]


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


def ignored_term_faults(scratch):
    """run-offline started with SIGTERM ignored (a wrapper's trap '' TERM),
    whose command ends by itself: nothing of the run is left, its resolver
    neither, which inherits the ignored SIGTERM."""
    mark = str(uuid.uuid4())
    name = "run-offline started with SIGTERM ignored"
    command = ["sh", "-c", "trap '' TERM; exec \"$@\"", "sh", RUN_OFFLINE, "true"]
    faults, status, said = finished_run(scratch, name, command, mark, marked_environment(mark))
    if status != 0:
        faults.append("%s: status %s, expected 0, in:\n%s" % (name, status, said))
    return faults


def watcher_start_faults(scratch):
    """SIGTERM to run-offline while its watcher makes its FIFO in the work
    folder (mkfifo starts slowly, as on a busy machine): the run ends with
    143 and nothing of it is left running as it ends, before the folder
    went, nor says that the folder was missing."""
    mark = str(uuid.uuid4())
    gate = os.path.join(scratch, mark)
    path = path_with(scratch, "mkfifo", "#!/bin/sh\nwhile [ ! -e %s ]; do sleep 0.05; done\nexec %s \"$@\"\n" %
                     (gate, shutil.which("mkfifo")))
    stub = os.path.join(path.split(os.pathsep)[0], "mkfifo")
    name = "SIGTERM to run-offline as its watcher starts"
    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen([RUN_OFFLINE, "sleep", "600"], env=dict(marked_environment(mark), PATH=path), stdout=out,
                             stderr=subprocess.STDOUT, start_new_session=True) as run:
        started = wait_for(lambda: any(argv[1:2] == [stub] for argv in marked_processes(mark).values()), DEADLINE)
        os.kill(run.pid, signal.SIGTERM)
        try:
            run.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            pass
        left = marked_processes(mark)
        open(gate, "w").close()
        faults = ending_faults(name, run, mark)
        out.seek(0)
        said = out.read()
    if not started or left or run.returncode != 143 or "cannot create" in said:
        faults.append("%s: status %s, expected 143, left running as it ended: %s, in:\n%s" %
                      (name, run.returncode, left, said))
    return faults


def inner_run_faults(scratch):
    """run-offline started by the command of a run-offline (a check of the
    scripts under make test): it runs, in namespaces of its own where it
    runs as root, and no variable of the outer one's reaches its command."""
    mark = str(uuid.uuid4())
    name = "run-offline inside run-offline"
    faults, status, said = finished_run(scratch, name, [RUN_OFFLINE, RUN_OFFLINE, "env"], mark,
                                        marked_environment(mark))
    if status != 0 or "QOR_OFFLINE" in said:
        faults.append("%s: status %s, expected 0 and no variable of run-offline's, in:\n%s" % (name, status, said))
    return faults


def relative_tmpdir_faults(scratch, sleeper, to):
    """make test, or .ci/run (TO: "make" or "ci"), started with a relative
    TMPDIR (TMPDIR=tmp make test): the runs below, which change their
    folder, find it as the folder where the run was started, pass (the
    test stage of .ci/run), and leave nothing in it."""
    tree = tree_of(scratch, sleeper, "sleeper_tests")
    started_in = tempfile.mkdtemp(dir=scratch)
    os.mkdir(os.path.join(started_in, "tmp"))
    mark = str(uuid.uuid4())
    command = started_as(scratch, [RUN_OFFLINE, RUN_WHOLE, tree, "1", "SleeperB.Skips"], to)
    name = "a relative TMPDIR, started as %s" % to
    with tempfile.TemporaryFile("w+", dir=scratch) as out, \
            subprocess.Popen(command, env=dict(marked_environment(mark), TMPDIR="tmp"), cwd=started_in, stdout=out,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True) as run:
        faults = ending_faults(name, run, mark)
        out.seek(0)
        said = out.read()
    # The clone of .ci/run holds no stage after the test stage.
    status = run.returncode if to == "make" else 0 if "ci: test took " in said else "its test stage failing"
    return faults + ending_state_faults(name, status, 0, os.path.join(started_in, "tmp"), said)


def frozen_check_faults(scratch, sleeper):
    """SIGTERM to a check whose case has frozen a process below a run (as
    frozen_faults does, in a cgroup): the check ends by the signal, and
    leaves neither the frozen process nor its cgroup on the machine, nor
    anything in its TMPDIR (the run ended as it is by SIGTERM)."""
    name = "SIGTERM to a check with a frozen process"
    hierarchy = freezer_hierarchy()
    if skipped(name, unless_root("freeze a process in a cgroup") or
               (None if hierarchy else "needs a cgroup v1 freezer, where a frozen process outlives SIGKILL")):
        return []
    check = """import functools, sys
sys.path.insert(0, %r)
import runs_support
sys.exit(runs_support.main(lambda scratch, sleeper: [functools.partial(runs_support.frozen_faults, scratch,
                                                                       "run-offline")]))
""" % os.path.dirname(os.path.abspath(__file__))

    def frozen_below(pid):
        # The cgroups of the case's own whose frozen process descends from
        # PID, the check.
        found = []
        for cgroup in glob.glob(os.path.join(hierarchy, "qor-*")):
            for frozen in open_or_empty(os.path.join(cgroup, "cgroup.procs")).split():
                while frozen not in ("0", "1", str(pid)):
                    frozen = status_field(int(frozen), "PPid")
                if frozen == str(pid):
                    found.append(cgroup)
        return found

    place = tempfile.mkdtemp(dir=scratch)
    with subprocess.Popen([sys.executable, "-B", "-c", check, sleeper], env=dict(os.environ, TMPDIR=place),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True) as run:
        cgroups = []
        frozen = wait_for(lambda: cgroups.extend(frozen_below(run.pid)) or cgroups, DEADLINE)
        os.kill(run.pid, signal.SIGTERM)
        try:
            said, _ = run.communicate(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            run.kill()
            said, _ = run.communicate()
    left = [cgroup for cgroup in cgroups if os.path.exists(cgroup)]
    held = [open_or_empty(os.path.join(cgroup, "cgroup.procs")).split() for cgroup in left]
    for cgroup in left:
        thawed(cgroup)
    if not frozen or left or run.returncode != -signal.SIGTERM or entries_in(place):
        return ["%s: %s, status %s, expected SIGTERM's, left frozen: %s in %s, left in TMPDIR: %s, in:\n%s" %
                (name, "frozen" if frozen else "never frozen", run.returncode, held, left, entries_in(place), said)]
    return []


def cases(scratch, sleeper):
    case = functools.partial
    return [case(stopped_faults, scratch, sleeper, *row) for row in STOPPING] + \
        [case(stopped_faults, scratch, sleeper, signal.SIGTERM, "make", True, busy) for busy in (False, True)] + \
        [case(left_behind_faults, scratch, sleeper, *row) for row in LEAVING] + \
        [case(early_faults, scratch, signum) for signum in EARLY] + \
        [case(relative_tmpdir_faults, scratch, sleeper, to) for to in ("make", "ci")] + \
        [case(background_script_faults, scratch), case(watcher_cost_faults, scratch),
         case(ignored_term_faults, scratch), case(watcher_start_faults, scratch)] + \
        [case(lost_interrupt_faults, scratch, "run-offline", taken) for taken in (False, True)] + \
        [case(first_moments_faults, scratch, [RUN_OFFLINE, "sleep", "600"], when) for when in MKTEMP_STUBS] + \
        [case(slow_removal_faults, scratch, "run-offline"), case(early_interrupt_faults, scratch, "run-offline"),
         case(refused_end_faults, scratch, "run-offline"), case(no_proc_faults, scratch, "run-offline"),
         case(killed_faults, scratch, sleeper, "run-offline"), case(inner_run_faults, scratch),
         case(frozen_faults, scratch, "run-offline"), case(frozen_check_faults, scratch, sleeper)]


if __name__ == "__main__":
    sys.exit(main(cases))
