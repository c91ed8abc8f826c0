#!/usr/bin/env python3
"""scripts/check-cache-reuse on a small tree of two C sources, copied with
the script into a git work tree of their own (the script copies the tree
it lives in), built and checked in a session without a locale and in one
whose LC_CTYPE names the C locale, as cron or `su -` start them: there
Python changes LC_CTYPE in its own environment, and compiles that took it
over would miss the build's cache entries.  In each, the plain source must
come from the cache at the other path, and the one whose compile line
carries the tree's path must be named as a miss.

    tests/scripts/check_cache_reuse_test.py

Exits 77 (skipped) where ccache is not installed.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-cache-reuse")
SKIPPED = 77
LISTS = """cmake_minimum_required(VERSION 3.20)
project(probe C)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
add_library(probe OBJECT plain.c where.c)
set_source_files_properties(where.c PROPERTIES COMPILE_DEFINITIONS "WHERE=\\"${CMAKE_SOURCE_DIR}\\"")
"""
SOURCES = {"plain.c": "int plain(void) { return 1; }\n",
           "where.c": "const char *where(void) { return WHERE; }\n",
           ".gitignore": "/build/\n", "CMakeLists.txt": LISTS}

# The locale settings of each session; Python coerces both to C.UTF-8.
SESSIONS = [("no locale", {}), ("LC_CTYPE=C", {"LC_CTYPE": "C"})]


def run(command, env, cwd):
    return subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True)


def session(name, locale, work):
    """The faults of one session, built and checked in a tree of its own."""
    root = os.path.join(work, name.replace(" ", "-").replace("=", "-"))
    os.makedirs(os.path.join(root, "scripts"))
    shutil.copy2(CHECK, os.path.join(root, "scripts"))
    for file, text in SOURCES.items():
        with open(os.path.join(root, file), "w", encoding="utf-8") as f:
            f.write(text)
    env = dict(locale, PATH=os.environ["PATH"], HOME=os.environ.get("HOME", "/"),
               CCACHE_DIR=os.path.join(root, "ccache"), CCACHE_BASEDIR=root, CCACHE_NOHASHDIR="1")
    # Both launchers, as the Makefile gives them.
    configure = ["cmake", "-G", "Ninja", "-S", ".", "-B", "build", "-DCMAKE_C_COMPILER_LAUNCHER=ccache",
                 "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
    for command in (["git", "init", "-q"], configure, ["ninja", "-C", "build"]):
        done = run(command, env, root)
        if done.returncode != 0:
            return ["%s: %s failed:\n%s%s" % (name, " ".join(command), done.stdout, done.stderr)]
    done = run([os.path.join(root, "scripts", "check-cache-reuse"), "--jobs", "2", "build"], env, root)
    missed = [line.strip() for line in done.stdout.splitlines() if line.startswith("    ")]
    if done.returncode != 1 or [os.path.basename(source) for source in missed] != ["where.c"] or \
            "1 of 2 compiles missed" not in done.stdout:
        return ["%s: status %d, expected 1 with where.c alone missed:\n%s%s" %
                (name, done.returncode, done.stdout, done.stderr)]
    return []


def main():
    if shutil.which("ccache") is None:
        print("no ccache (package ccache): the cache check has nothing to check")
        return SKIPPED
    with tempfile.TemporaryDirectory() as work, concurrent.futures.ThreadPoolExecutor(len(SESSIONS)) as pool:
        failures = sum(pool.map(lambda named: session(*named, work), SESSIONS), [])
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
