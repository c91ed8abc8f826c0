#!/usr/bin/env python3
"""scripts/check-cache-reuse on a small tree of two C sources, copied with
the script into a git work tree of their own (the script copies the tree
it lives in), built and checked in a session without a locale and in one
whose LC_CTYPE names the C locale, as cron or `su -` start them: there
Python changes LC_CTYPE in its own environment, and compiles that took it
over would miss the build's cache entries.  In each, the plain source must
come from the cache at the other path, and the one whose compile line
carries the tree's path must be named as a miss.  Loading the script as a
module writes no compiled file of it in the clone.  The compilers of a
session, the build's and the script's, write their temporary files in the
folder this check writes its own to (TMPDIR), which a run that starts the
check removes at its end, whatever the check was doing.

A compile that the cache serves must not need a file of the clone that
filled it: the sanitizer tree's precompiled GoogleTest header (clang's),
made in one clone with make's settings and a cache of its own, must serve
another clone, after the first is removed, in the compile of a source that
the cache has not seen.

The check of a clone of this one (its files as they stand), with TMPDIR
in the clone (relative, and through a link), copies what belongs to the
project, not what lies in TMPDIR (a tree of the project built there, a
nested clone, the check's own copy): the source that the tree compiled
comes from the cache at the other path.

    tests/scripts/check_cache_reuse_test.py BUILD

Exits 77 (skipped) where ccache is not installed, with only the loading of
the module checked.
"""
import concurrent.futures
import importlib.machinery
import importlib.util
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = sys.argv[1]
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
# The sanitizer tree's precompiled header of the tests, and a small source
# of test_support compiled with it.
TEST_HEADER = "tests/CMakeFiles/test_support.dir/cmake_pch.hxx.pch"
HEADER_USER = "tests/support/tsaserver.cpp"
# What the make that runs this test passes to the makes it starts.
MAKE_VARIABLES = ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")


def run(command, env, cwd):
    return subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True)


def check_module():
    """scripts/check-cache-reuse as a module, for its copy of a clone,
    compiled in memory only: no bytecode written beside it in the clone."""
    sys.dont_write_bytecode = True
    loader = importlib.machinery.SourceFileLoader("check_cache_reuse", CHECK)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def clone_environment(clone, cache):
    """The cache's settings as make gives them in the clone."""
    env = {name: value for name, value in os.environ.items() if name not in MAKE_VARIABLES}
    return dict(env, CCACHE_DIR=cache, CCACHE_BASEDIR=clone, CCACHE_NOHASHDIR="1")


def compile_output(tree, source):
    """The output of the tree's compile of source, as the tree names it."""
    with open(os.path.join(tree, "compile_commands.json"), encoding="utf-8") as commands:
        for entry in json.load(commands):
            if entry["file"] == source:
                words = shlex.split(entry["command"])
                return words[words.index("-o") + 1]
    return None


def bytecode_faults():
    """The faults of loading the script as a module: a compiled file of it
    written (or written again) in the clone."""
    cached = importlib.util.cache_from_source(CHECK)
    before = os.stat(cached).st_mtime_ns if os.path.exists(cached) else None
    check_module()
    after = os.stat(cached).st_mtime_ns if os.path.exists(cached) else None
    return [] if after == before else ["loading %s as a module wrote %s" % (CHECK, cached)]


def header_of_removed_clone(work):
    """The faults of a compile served the header of a removed clone."""
    if shutil.which("clang++") is None:
        print("no clang (package clang): the sanitizer tree's precompiled header is not checked")
        return []
    clones = [os.path.join(work, name) for name in ("first-clone", "second-clone")]
    cache = os.path.join(work, "header-ccache")
    copy_sources = check_module().copy_sources
    for clone in clones:
        copy_sources(clone, [BUILD])
    # Configured as make configures the tree, without its setup.
    with concurrent.futures.ThreadPoolExecutor(len(clones)) as pool:
        configured = list(pool.map(lambda clone: run(["make", "-o", "setup", "sanitize-tree"],
                                                     clone_environment(clone, cache), clone), clones))
    for clone, done in zip(clones, configured):
        if done.returncode != 0:
            return ["the sanitizer tree could not be configured in %s:\n%s%s" % (clone, done.stdout, done.stderr)]
    first, second = clones
    tree = os.path.join(second, "build-asan")
    user = compile_output(tree, os.path.join(second, HEADER_USER))
    if user is None:
        return ["%s holds no compile of %s" % (tree, HEADER_USER)]
    made = run(["ninja", "-C", "build-asan", TEST_HEADER], clone_environment(first, cache), first)
    if made.returncode != 0:
        return ["%s could not be made:\n%s%s" % (TEST_HEADER, made.stdout, made.stderr)]
    shutil.rmtree(first)
    done = run(["ninja", "-C", "build-asan", user], clone_environment(second, cache), second)
    if done.returncode != 0:
        return ["%s in another clone, served the header of a removed one, failed:\n%s%s" %
                (user, done.stdout, done.stderr)]
    return []


def smallest_plain_output(tree):
    """The output of the tree's compile of its smallest source that needs
    no precompiled header and reads no compile time."""
    with open(os.path.join(tree, "compile_commands.json"), encoding="utf-8") as commands:
        sources = [entry["file"] for entry in json.load(commands) if "cmake_pch" not in entry["command"]]
    sources.sort(key=os.path.getsize)
    for source in sources:
        with open(source, "rb") as text:
            if not check_module().COMPILE_TIME.search(text.read()):
                return compile_output(tree, source)
    return None


def clone_tmpdir_faults(work):
    """The faults of the cache check of a clone of this one (its files as
    they stand, in a repository of their own) run with TMPDIR in the
    clone, over a tree of the project there with one compile done."""
    clone = os.path.join(work, "clone-with-tmpdir")
    check_module().copy_sources(clone, [BUILD])
    cache = os.path.join(work, "clone-tmpdir-ccache")
    env = clone_environment(clone, cache)
    inside = os.path.join(clone, "tmp")
    tree = os.path.join(inside, "tree")
    # As the session rows leave theirs in TMPDIR.
    nested = os.path.join(inside, "nested-clone")
    for command in (["git", "init", "-q"], ["git", "add", "-A"], ["git", "init", "-q", nested],
                    ["cmake", "-G", "Ninja", "-S", ".", "-B", tree, "-DCMAKE_C_COMPILER_LAUNCHER=ccache",
                     "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]):
        done = run(command, env, clone)
        if done.returncode != 0:
            return ["a clone with TMPDIR in it: %s failed:\n%s%s" % (" ".join(command), done.stdout, done.stderr)]
    output = smallest_plain_output(tree)
    built = run(["ninja", "-C", tree, output], env, clone)
    if built.returncode != 0:
        return ["a clone with TMPDIR in it: %s could not be built:\n%s%s" % (output, built.stdout, built.stderr)]
    link = os.path.join(work, "tmpdir-link")
    os.symlink(inside, link)
    faults = []
    for tmpdir in ("tmp", link):
        done = run([os.path.join(clone, "scripts", "check-cache-reuse"), "--jobs", "1", tree],
                   dict(env, TMPDIR=tmpdir), clone)
        if done.returncode != 0 or "all 1 compiles came from the cache" not in done.stdout:
            faults.append("the cache check of a clone with TMPDIR %s in it: status %d, expected 0 with its compile "
                          "from the cache:\n%s%s" % (tmpdir, done.returncode, done.stdout, done.stderr))
    return faults


def recording_compiler(folder):
    """A C compiler in folder that adds the TMPDIR it was started with to
    the log beside it and runs cc; its path and its log's."""
    os.makedirs(folder)
    real = os.path.realpath(shutil.which("cc"))
    # Named as the compiler it runs, from which ccache learns its kind.
    compiler = os.path.join(folder, os.path.basename(real))
    log = os.path.join(folder, "tmpdirs")
    with open(compiler, "w", encoding="utf-8") as script:
        script.write('#!/bin/sh\nprintf "%%s\\n" "${TMPDIR-(unset)}" >>%s\nexec %s "$@"\n' %
                     (shlex.quote(log), shlex.quote(real)))
    os.chmod(compiler, 0o755)
    return compiler, log


def tmpdir_faults(name, log):
    """The faults of a session whose compiles, as the log recorded them,
    wrote their temporary files elsewhere than this check does."""
    with open(log, encoding="utf-8") as recorded:
        elsewhere = sorted(set(recorded.read().splitlines()) - {tempfile.gettempdir()})
    return ["%s: compiles ran with TMPDIR %s, not %s" % (name, ", ".join(elsewhere), tempfile.gettempdir())
            ] if elsewhere else []


def session(name, locale, work):
    """The faults of one session, built and checked in a tree of its own."""
    root = os.path.join(work, name.replace(" ", "-").replace("=", "-"))
    os.makedirs(os.path.join(root, "scripts"))
    shutil.copy2(CHECK, os.path.join(root, "scripts"))
    for file, text in SOURCES.items():
        with open(os.path.join(root, file), "w", encoding="utf-8") as f:
            f.write(text)
    compiler, log = recording_compiler(root + "-compiler")
    env = dict(locale, PATH=os.environ["PATH"], HOME=os.environ.get("HOME", "/"), TMPDIR=tempfile.gettempdir(),
               CCACHE_DIR=os.path.join(root, "ccache"), CCACHE_BASEDIR=root, CCACHE_NOHASHDIR="1")
    # Both launchers, as the Makefile gives them.
    configure = ["cmake", "-G", "Ninja", "-S", ".", "-B", "build", "-DCMAKE_C_COMPILER=" + compiler,
                 "-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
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
    return tmpdir_faults(name, log)


def main():
    failures = bytecode_faults()
    have_ccache = shutil.which("ccache") is not None
    if have_ccache:
        with tempfile.TemporaryDirectory() as work, \
                concurrent.futures.ThreadPoolExecutor(len(SESSIONS) + 2) as pool:
            header = pool.submit(header_of_removed_clone, work)
            inside = pool.submit(clone_tmpdir_faults, work)
            failures += sum(pool.map(lambda named: session(*named, work), SESSIONS), []) + header.result() + \
                inside.result()
    else:
        print("no ccache (package ccache): the cache check has nothing to check")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0 if have_ccache else SKIPPED


if __name__ == "__main__":
    sys.exit(main())
