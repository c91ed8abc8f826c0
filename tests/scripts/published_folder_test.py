#!/usr/bin/env python3
"""scripts/published-folder handed to another user as docs/testing.md says
(the command of its page, run on a tree that root published in): that
user publishes there anew, and the place shows his folder; without it,
his publish fails and names the folder he may not write in, and the
place shows root's folder as before.

    tests/scripts/published_folder_test.py

Exits 77 (skipped) where it does not run as root, or where the other user
cannot reach the scratch folder (a per-user TMPDIR).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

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


def faults(scratch, hand_over):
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


def main():
    if os.geteuid() != 0:
        print("needs root to hand the sandbox to another user", file=sys.stderr)
        return 77
    with open(os.path.join(ROOT, "docs", "testing.md")) as f:
        hand_over = HAND_OVER.search(f.read())
    if not hand_over:
        print("docs/testing.md names no `chown -R 65534 build/tests/provider-sandbox...`", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as scratch:
        os.chmod(scratch, 0o755)
        why = out_of_others_reach(scratch)
        if why:
            print(why, file=sys.stderr)
            return 77
        found = faults(scratch, " ".join(hand_over.group(1).split()))
    for fault in found:
        print(fault, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
