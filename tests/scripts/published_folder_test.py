#!/usr/bin/env python3
"""scripts/published-folder handed to another user as docs/testing.md says
(the command of its page, run on a tree that root published in): that
user publishes there anew, and the place shows his folder; without it,
his publish fails and names the folder he may not write in, and the
place shows root's folder as before.  After the hand-over, what root
publishes there is the user's, whole, and his next publish retires it;
the locks that root's runs take in the sandbox (tests/pki/make-sandbox)
the user opens to write, as the tests do.

A publish killed after it made its folder, before .in-use was in place,
leaves a folder that the next publish retires; one that is still on its
way there keeps its folder through another's publish, and publishes it.

    tests/scripts/published_folder_test.py

The hand-over's rows are said and left out where it does not run as root,
or where the other user cannot reach the scratch folder (a per-user
TMPDIR).
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PUBLISH = os.path.join(ROOT, "scripts", "published-folder")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from runs_support import out_of_others_reach  # noqa: E402

# The hand-over of the provider sandbox on the page, for the build tree.
HAND_OVER = re.compile(r"`(chown -R 65534\s+build/tests/provider-sandbox\S*)`")
USER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
# A command that fills the fresh folder with the name of who made it.
FILL = ["sh", "-c", 'id -u > "$1/by"', "sh"]


def publish(tree, *as_user):
    """A publish of the sandbox of TREE, as root or as AS_USER gives."""
    return subprocess.run(list(as_user) + [PUBLISH, os.path.join(tree, "tests", "provider-sandbox")] + FILL,
                          cwd=tree, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def shown_by(tree):
    """Who made the folder that the sandbox of TREE shows."""
    with open(os.path.join(tree, "tests", "provider-sandbox", "by")) as f:
        return f.read().strip()


def owners_in(folder):
    """The owners of the folder and of everything in it."""
    owners = {os.lstat(folder).st_uid}
    for parent, folders, files in os.walk(folder):
        owners |= {os.lstat(os.path.join(parent, entry)).st_uid for entry in folders + files}
    return owners


def root_after_hand_over_faults(scratch, hand_over):
    """Root's publish after the hand-over, then the user's."""
    tree = handed_tree(scratch, hand_over)
    first = publish(tree)
    roots = os.path.realpath(os.path.join(tree, "tests", "provider-sandbox"))
    owners = owners_in(roots)
    done = publish(tree, *USER)
    if first.returncode or done.returncode or owners != {65534} or os.path.exists(roots):
        return ["root's publish after `%s`: status %s, the folder owned by %s, expected 65534 alone; then the publish "
                "as uid 65534: status %s, root's folder %s, expected retired, in:\n%s%s" %
                (hand_over, first.returncode, sorted(owners), done.returncode,
                 "left" if os.path.exists(roots) else "retired", first.stdout, done.stdout)]
    return []


# The locks of the sandbox that the tests take (tests/provider/sandbox.cpp
# and the time-stamp authority of tests/support/tsaserver.py).
LOCKS = ["prod-root.lock", "tsa.lock", "other-tsa.lock"]


def locks_after_hand_over_faults(scratch, hand_over):
    """The sandbox made by root as the fixture makes it, handed over; root's
    runs lock it as the tests do (flock), then the user opens each lock to
    write."""
    tree = handed_tree(scratch, None)
    lib = tempfile.mkdtemp(dir=scratch)
    for name in ("viziruriduri.so", "viziruriduri-engine.so"):
        open(os.path.join(lib, name), "w").close()
    made = subprocess.run([PUBLISH, os.path.join(tree, "tests", "provider-sandbox"),
                           os.path.join(ROOT, "tests", "pki", "make-sandbox"), lib], cwd=tree,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if made.returncode:
        return ["the sandbox could not be made:\n" + made.stdout]
    subprocess.run(hand_over.replace("build/", "./"), shell=True, cwd=tree, check=True)
    pki = os.path.join(tree, "tests", "provider-sandbox", "pki")
    for lock in LOCKS:
        subprocess.run(["flock", os.path.join(pki, lock), "true"], check=True)
    opened = subprocess.run(USER + [sys.executable, "-c", "import sys\nfor path in sys.argv[1:]: open(path, 'a')"] +
                            [os.path.join(pki, lock) for lock in LOCKS], capture_output=True, text=True)
    if opened.returncode:
        return ["after `%s` and root's locks, uid 65534 cannot open them to write:\n%s" % (hand_over, opened.stderr)]
    return []


def handed_tree(scratch, hand_over):
    """A tree that others reach, handed over after root's first publish
    where HAND_OVER is given."""
    tree = tempfile.mkdtemp(dir=scratch)
    os.chmod(tree, 0o755)
    os.mkdir(os.path.join(tree, "tests"))
    if hand_over:
        publish(tree)
        subprocess.run(hand_over.replace("build/", "./"), shell=True, cwd=tree, check=True)
    return tree


def hand_over_faults(scratch, hand_over):
    faults = []
    for handed in (True, False):
        tree = tempfile.mkdtemp(dir=scratch)
        os.chmod(tree, 0o755)
        os.mkdir(os.path.join(tree, "tests"))
        first = publish(tree)
        if handed:
            subprocess.run(hand_over.replace("build/", "./"), shell=True, cwd=tree, check=True)
        done = publish(tree, *USER)
        name = "a publish as uid 65534 %s" % ("after `%s`" % hand_over if handed else "without a hand-over")
        if handed and (first.returncode or done.returncode or shown_by(tree) != "65534"):
            faults.append("%s: status %s after root's %s, the sandbox shows %s's folder, expected 65534's, in:\n%s%s" %
                          (name, done.returncode, first.returncode, shown_by(tree), first.stdout, done.stdout))
        stuck = os.path.join(tree, "tests", "provider-sandbox.d")
        if not handed and (done.returncode == 0 or stuck + " is not writable" not in done.stdout or
                           shown_by(tree) != "0"):
            faults.append("%s: status %s, expected a failure that names %s as not writable and root's folder shown "
                          "(%s's is), in:\n%s" % (name, done.returncode, stuck, shown_by(tree), done.stdout))
    return faults


# The longest a publish may take to reach a point on a busy machine.
REACH_LIMIT = 120


def gated_publish(scratch, tree, gate):
    """A publish of the sandbox of TREE whose move of .in-use into its
    folder waits until the file GATE exists; once it waits there, the
    process (the leader of a session of its own) and its new folder."""
    folders = os.path.join(tree, "tests", "provider-sandbox.d")
    before = set(os.listdir(folders))
    stubs = tempfile.mkdtemp(dir=scratch)
    with open(os.path.join(stubs, "mv"), "w") as stub:
        stub.write('#!/bin/sh\ncase $1 in */.in-use.new) : >"$1.reached"\n'
                   '    while [ ! -e %s ]; do sleep 0.05; done ;;\nesac\nexec %s "$@"\n' % (gate, shutil.which("mv")))
    os.chmod(os.path.join(stubs, "mv"), 0o755)
    env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"])
    process = subprocess.Popen([PUBLISH, os.path.join(tree, "tests", "provider-sandbox")] + FILL, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    deadline = time.monotonic() + REACH_LIMIT
    while time.monotonic() < deadline:
        made = [os.path.join(folders, entry) for entry in set(os.listdir(folders)) - before]
        if made and os.path.exists(os.path.join(made[0], ".in-use.new.reached")):
            return process, made[0]
        time.sleep(0.05)
    os.killpg(process.pid, signal.SIGKILL)
    process.wait()
    return process, None


def unfinished_faults(scratch, killed):
    """A publish that stops before .in-use is in its folder, killed there
    or still on its way, and another publish meanwhile."""
    tree = tempfile.mkdtemp(dir=scratch)
    os.mkdir(os.path.join(tree, "tests"))
    publish(tree)
    gate = os.path.join(scratch, "gate-%s" % killed)
    process, made = gated_publish(scratch, tree, gate)
    if not made:
        return ["a publish never came to move .in-use into its folder"]
    if killed:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    done = publish(tree)
    kept = os.path.exists(made)
    if killed:
        return ["the publish after one killed before .in-use was in its folder: status %d, that folder %s, expected "
                "retired, in:\n%s" % (done.returncode, "left" if kept else "retired", done.stdout)] \
            if done.returncode or kept else []
    open(gate, "w").close()
    out = process.communicate()[0]
    shown = os.path.realpath(os.path.join(tree, "tests", "provider-sandbox"))
    if done.returncode or not kept or process.returncode or shown != os.path.realpath(made):
        return ["a publish while another moves .in-use into its folder: status %d, that folder %s, expected kept; "
                "then the other's status %d, the place shows %s, expected %s, in:\n%s%s" %
                (done.returncode, "kept" if kept else "removed", process.returncode, shown, made, done.stdout, out)]
    return []


def main():
    with open(os.path.join(ROOT, "docs", "testing.md")) as f:
        hand_over = HAND_OVER.search(f.read())
    if not hand_over:
        print("docs/testing.md names no `chown -R 65534 build/tests/provider-sandbox...`", file=sys.stderr)
        return 1
    hand_over = " ".join(hand_over.group(1).split())
    with tempfile.TemporaryDirectory() as scratch:
        found = unfinished_faults(scratch, True) + unfinished_faults(scratch, False)
        os.chmod(scratch, 0o755)
        why = "needs root to hand the sandbox to another user" if os.geteuid() != 0 else out_of_others_reach(scratch)
        if why:
            print("the hand-over is not checked: " + why)
        else:
            found += hand_over_faults(scratch, hand_over) + root_after_hand_over_faults(scratch, hand_over) + \
                locks_after_hand_over_faults(scratch, hand_over)
    for fault in found:
        print(fault, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
