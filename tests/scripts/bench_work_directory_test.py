#!/usr/bin/env python3
"""The archive benchmarks' inputs: a work directory that does not exist yet
is made; one named by an existing file, a program that does not exist and
a sandbox that does not exist end the run with a message, not a
traceback; and the corpus line names only the data sets that were made.
Each run makes no data set (BENCH_SETS and BENCH_VERIFY_SETS name none),
so that no tool is run; pigz, which run-bench only looks for, is a stub,
and the sandbox holds an empty library and PKI folder.
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BENCH = os.path.join(ROOT, "bench", "archive")

# The benchmark, its arguments (paths in the scratch directory of the case
# but the program's; the last, the work directory), what its status must
# be, and what it must write (regular expressions).
CASES = [
    ("run-verify-bench", ["/bin/true", "sandbox", "new/dir"], 0, "", ""),
    ("run-bench", ["/bin/true", "new/dir"], 0, r"corpus: nothing \(in .*/new/dir/qorbench\.[^/]*\)\n", ""),
    ("run-verify-bench", ["/bin/true", "sandbox", "file"], 1, "",
     r"run-verify-bench: the work directory .*/file is not a directory\n"),
    ("run-bench", ["/bin/true", "file"], 1, "", r"run-bench: the work directory .*/file is not a directory\n"),
    ("run-bench", ["/bin/true", "file/dir"], 1, "",
     r"run-bench: cannot make the work directory .*/file/dir: Not a directory\n"),
    ("run-bench", ["none/qorkab", "new/dir"], 1, "", r"run-bench: .*/none/qorkab is no executable program\n"),
    ("run-verify-bench", ["none/qorkab", "sandbox", "new/dir"], 1, "",
     r"run-verify-bench: .*/none/qorkab is no executable program\n"),
    ("run-verify-bench", ["/bin/true", "none", "new/dir"], 1, "", r"run-verify-bench: .*/none is no sandbox .*\n"),
]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        stubs = os.path.join(scratch, "stubs")
        os.mkdir(stubs)
        with open(os.path.join(stubs, "pigz"), "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(os.path.join(stubs, "pigz"), 0o755)
        env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"], BENCH_SETS="none",
                   BENCH_VERIFY_SETS="none")
        for bench, args, status, out, err in CASES:
            with tempfile.TemporaryDirectory(dir=scratch) as case:
                open(os.path.join(case, "file"), "w").close()
                os.makedirs(os.path.join(case, "sandbox", "pki"))
                os.mkdir(os.path.join(case, "sandbox", "lib"))
                open(os.path.join(case, "sandbox", "lib", "viziruriduri.so"), "w").close()
                paths = [os.path.join(case, arg) for arg in args]
                done = subprocess.run([os.path.join(BENCH, bench)] + paths, env=env, capture_output=True, text=True)
                made = status != 0 or os.path.isdir(paths[-1])
                if done.returncode != status or not re.fullmatch(out, done.stdout) or \
                        not re.fullmatch(err, done.stderr) or not made:
                    failures.append("%s %s: status %d, expected %d; %s\nstdout:\n%s\nstderr:\n%s" %
                                    (bench, " ".join(args), done.returncode, status, "made" if made else "not made",
                                     done.stdout, done.stderr))
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
