#!/usr/bin/env python3
"""The README and docs/ still hold.

- Every relative link of README.md and docs/*.md leads to a file or folder
  that exists, and where it names a #heading, to a heading of that file;
  every file of docs/ is linked from the README.
- The README's map has a row for every top folder of the clone, every
  folder of src/ and of src/base/, each with a link, and no row for a
  folder that is gone.  The folders are those that hold a file git tracks:
  a user's own (an editor's settings, a tool's cache, a virtual
  environment, a build tree made by hand) need no row.  Outside a git
  checkout (a copy of the tree, or no git), every folder counts but hidden
  ones, build trees (named build..., or holding CMakeCache.txt), Python
  environments (holding pyvenv.cfg) and __pycache__.
- Every command of each tour runs, in order, in a fresh directory with the
  programs given on PATH as `qorkab` and `provider_keygen` and the clone
  named by the variable `clone`, and ends as its comment says: "fails with
  N" for status N, else 0, and each "quoted" text in its output.  The
  tours are the README's (the block fenced as "sh tour") and the first
  signature of docs/signing.md ("sh signing tour").  Whatever a tour leaves
  running (its time-stamp authority) is ended once the tour ends, however
  it ends.
- Every piece of code of the README and docs/ that configures a tree with
  cmake makes a tree of the Makefile's generator (Ninja): `make` builds a
  tree as it was configured, so one of another generator fails every
  later `make`.  The tree is judged, not the spelling: the piece runs in a
  scratch folder that holds a project of nothing (named by the variable
  `clone` too), without the CMAKE_ variables of the environment, and the
  generator of each tree it made is read from the tree's cache; a piece
  that configures and makes no tree there fails as well.

Then each check runs on broken copies, each of which it must refuse: a link
to a missing file, a link to a missing heading, a folder without its row,
a tree configured with another generator (also one made in a folder made
for it, without -B), a tour that says another status, and the README's
tour against a program whose status and output changed; the configure
check on copies that name Ninja in other ways, which it must take; and the
map's check on small trees, in a
git checkout and outside one, where a folder a user made must pass and a
folder of the tree without its row must fail.

    tests/scripts/docs_test.py PATH/TO/qorkab PATH/TO/provider_keygen
"""
import ctypes
import functools
import glob
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

FENCE = re.compile(r"^(```|~~~)")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
TOUR_LINE = re.compile(r"^(?P<command>.*?)\s{2,}#\s+(?P<says>.*)$")
# Each tour: the document and the info string its block is fenced with.
README_TOUR = ("README.md", "sh tour")
SIGNING_TOUR = ("docs/signing.md", "sh signing tour")
TOURS = (README_TOUR, SIGNING_TOUR)
# How long one command of a tour may take.
COMMAND_SECONDS = 120
# The generator the Makefile configures its trees with.
GENERATOR = "Ninja"
# The project a piece of code that configures a tree is run against: it
# needs no compiler, so a configure takes a few hundredths of a second.
PROBE_PROJECT = "cmake_minimum_required(VERSION 3.20)\nproject(probe NONE)\n"
# How long a piece of code that configures a tree may take.
CONFIGURE_SECONDS = 60
# The words of cmake that start a mode other than configuring a tree.
NOT_CONFIGURING = {"--build", "--install", "--open", "--workflow", "-E", "-P", "-N", "--find-package",
                   "--system-information", "--version", "-help", "-usage", "-h", "-H", "/?"}
SHELL_OPERATORS = {"&&", "||", ";", "|", "&"}
# The configure command of docs/cache.md, which the self-test writes in
# other ways.
CACHE_CONFIGURE = "cmake -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -S . -B build"
# The folders whose folders the map names, "" for the top.
MAPPED_PARENTS = ("", "src", "src/base")
# The signals that end the check, each through the end of its tours.
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def fenced_lines(text):
    """Each line of a Markdown text but its fences, with its number and
    whether it stands in a fenced block."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            fenced = not fenced
        else:
            yield number, line, fenced


def prose_lines(text):
    """The lines of a Markdown text outside fenced blocks, with inline code
    blanked, each with its number."""
    for number, line, fenced in fenced_lines(text):
        if not fenced:
            yield number, re.sub(r"`[^`]*`", "``", line)


def anchors(text):
    """The anchors of a Markdown text's headings, made as the usual hosts
    make them: lower case, punctuation dropped, blanks as hyphens, a repeat
    numbered."""
    seen = {}
    result = set()
    for _, line in prose_lines(text):
        heading = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).replace("``", "").lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def documents(root):
    names = ["README.md"]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        names += sorted(os.path.join("docs", n) for n in os.listdir(docs) if n.endswith(".md"))
    return names


def read(root, name):
    with open(os.path.join(root, name), encoding="utf-8") as f:
        return f.read()


def check_links(root):
    faults = []
    linked = set()
    for name in documents(root):
        text = read(root, name)
        for number, line in prose_lines(text):
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue  # a link off the machine, which no test follows
                path, _, anchor = target.partition("#")
                where = os.path.normpath(os.path.join(os.path.dirname(name), path)) if path else name
                if name == "README.md":
                    linked.add(where)
                if not os.path.exists(os.path.join(root, where)):
                    faults.append(f"{name}:{number}: {target}: no file {where}")
                elif anchor and anchor not in anchors(read(root, where)):
                    faults.append(f"{name}:{number}: {target}: no heading #{anchor} in {where}")
    for name in documents(root)[1:]:
        if name not in linked:
            faults.append(f"README.md: no link to {name}")
    return faults


def code_pieces(text):
    """The code of a Markdown text, each piece with the number of the line
    it starts on: every line of a fenced block, and every inline code span,
    which may run over lines."""
    prose = []
    for number, line, fenced in fenced_lines(text):
        if fenced:
            yield number, line
        else:
            prose.append((number, line))
    joined = "\n".join(line for _, line in prose)
    for span in re.finditer(r"`([^`]+)`", joined):
        yield prose[joined.count("\n", 0, span.start())][0], span.group(1)


def configures(code):
    """Whether a piece of shell code runs cmake to configure a tree: a cmake
    command, its comment left out, in none of the modes that configure
    nothing."""
    try:
        words = shlex.split(code, comments=True)
    except ValueError:
        words = code.split()  # a quote left open: a piece of a longer line
    calls = []
    for word in words:
        if word in SHELL_OPERATORS:
            calls.append(None)
        elif os.path.basename(word) == "cmake":
            calls.append([])
        elif calls and calls[-1] is not None:
            calls[-1].append(word)
    return any(call is not None and not any(w in NOT_CONFIGURING or w.startswith("--help") for w in call)
               for call in calls)


def trees_made(scratch):
    """The generator of each tree below scratch (a folder with a cache), by
    its path from there."""
    trees = {}
    for where, _, names in os.walk(scratch):
        if "CMakeCache.txt" in names:
            with open(os.path.join(where, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
                # INTERNAL where -G or the default chose the generator, of
                # the type given where -D set it.
                entry = re.search(r"^CMAKE_GENERATOR:[A-Z]+=(.*)$", f.read(), re.M)
            trees[os.path.relpath(where, scratch)] = entry.group(1) if entry else "none"
    return trees


@functools.lru_cache(maxsize=None)
def configure_faults(code):
    """What is wrong with the trees that a piece of code that configures
    makes, run in a scratch folder that holds a project of nothing.  Cached
    by the code, which the self-test's copies share."""
    if not shutil.which("cmake"):
        return ["no cmake on PATH to run it with"]
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(PROBE_PROJECT)
        env = {key: value for key, value in os.environ.items() if not key.startswith("CMAKE_")}
        env.update(LC_ALL="C", clone=scratch)
        try:
            # A span of prose that runs over lines is one command.
            done = subprocess.run(["/bin/sh", "-c", code.replace("\n", " ")], cwd=scratch, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=CONFIGURE_SECONDS)
        except subprocess.TimeoutExpired:
            return [f"still running after {CONFIGURE_SECONDS} s"]
        trees = trees_made(scratch)
    if not trees:
        return ["configures no tree:\n" + done.stdout.decode("utf-8", "replace")]
    return [f"makes a tree of the generator {generator} ({tree}), not of {GENERATOR}"
            for tree, generator in sorted(trees.items()) if generator != GENERATOR]


def check_configures(root):
    faults = []
    for name in documents(root):
        for number, code in code_pieces(read(root, name)):
            if configures(code):
                faults += [f"{name}:{number}: {' '.join(code.split())}: {fault}" for fault in configure_faults(code)]
    return faults


def section(text, title):
    found = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    return found.group(1) if found else ""


def tracked_files(root):
    """The files git tracks in the clone at root, as paths from it; None
    where root is not the top of a git checkout, or there is no git.  The
    clone may belong to another user than the one who tests it."""
    top = os.path.realpath(root)
    git = ["git", "-c", f"safe.directory={top}", "-C", top]
    try:
        shown = subprocess.run(git + ["rev-parse", "--show-toplevel"], capture_output=True)
        if shown.returncode != 0 or os.path.realpath(os.fsdecode(shown.stdout).strip()) != top:
            return None
        listed = subprocess.run(git + ["ls-files", "-z"], capture_output=True)
    except OSError:
        return None
    if listed.returncode != 0:
        return None
    return [path for path in os.fsdecode(listed.stdout).split("\0") if path]


def users_own(path):
    """Whether the folder at path is one a user or a tool makes beside the
    tree's own: hidden (an editor's settings, a cache), a build tree, a
    Python environment or cache."""
    name = os.path.basename(path)
    return (name.startswith((".", "build")) or name == "__pycache__"
            or any(os.path.exists(os.path.join(path, marker)) for marker in ("CMakeCache.txt", "pyvenv.cfg")))


def folders(root):
    """The folders the map must have a row for: the top folders of the
    clone and the folders of src/ and src/base/ that hold a file git
    tracks, or outside a git checkout every such folder but a user's own."""
    tracked = tracked_files(root)
    found = set()
    if tracked is not None:
        for path in tracked:
            above = path.split("/")[:-1]
            found |= {"/".join(above[:depth]) for depth in range(1, len(above) + 1)
                      if "/".join(above[:depth - 1]) in MAPPED_PARENTS}
    else:
        for parent in MAPPED_PARENTS:
            where = os.path.join(root, parent)
            found |= {os.path.join(parent, n) for n in os.listdir(where)
                      if os.path.isdir(os.path.join(where, n)) and not users_own(os.path.join(where, n))}
    return {folder for folder in found if os.path.isdir(os.path.join(root, folder))}


def map_rows(root):
    """The rows of the README's map at root, by the folder each names."""
    rows = {}
    for line in section(read(root, "README.md"), "Map").split("\n"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        folder = re.fullmatch(r"`([^`]+)`", cells[0]) if line.startswith("|") else None
        if folder:
            rows[folder.group(1).rstrip("/")] = line
    return rows


def check_map(root, wanted):
    faults = []
    rows = map_rows(root)
    for name in sorted(wanted):
        if name not in rows:
            faults.append(f"README.md: the map has no row for {name}/")
        elif not LINK.search(rows[name]):
            faults.append(f"README.md: the map's row for {name}/ links to nothing")
    for name in sorted(set(rows) - set(wanted)):
        if not os.path.isdir(os.path.join(root, name)):
            faults.append(f"README.md: the map has a row for {name}/, which is no folder")
    return faults


def tour(root, where):
    """The command lines of the tour `where` (document, fence), or None
    where the document has no block fenced so, or more than one."""
    name, fence = where
    blocks = re.findall(rf"^```{re.escape(fence)}\n(.*?)^```", read(root, name), re.S | re.M)
    if len(blocks) != 1:
        return None
    return [line for line in blocks[0].split("\n") if line.strip()]


def children():
    """The processes whose parent this one is."""
    own = os.getpid()
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue  # it ended
        # The fields behind the command, whose name may hold anything.
        if int(stat[stat.rindex(")") + 2:].split()[1]) == own:
            found.append(int(entry))
    return found


def end_strays():
    """Ends what the commands of a tour left running: this process is
    their subreaper, so each has become its child once its shell ended.
    A signal that ends the check waits until they are gone."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)
    try:
        while strays := children():
            for pid in strays:
                try:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                except (ProcessLookupError, ChildProcessError):
                    pass
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def run_tour(lines, name, tools, scratch):
    """Runs the commands in scratch/work, each judged by its comment, with
    the tools linked in scratch/bin."""
    bin_dir = os.path.join(scratch, "bin")
    work = os.path.join(scratch, "work")
    os.makedirs(bin_dir)
    os.makedirs(work)
    for tool, path in tools.items():
        os.symlink(os.path.abspath(path), os.path.join(bin_dir, tool))
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), LC_ALL="C",
               clone=ROOT)
    env.pop("LANGUAGE", None)
    faults = []
    for line in lines:
        parts = TOUR_LINE.match(line)
        command, says = (parts.group("command"), parts.group("says")) if parts else (line, "")
        status = re.search(r"\bfails with (\d+)\b", says)
        status = int(status.group(1)) if status else 0
        try:
            done = subprocess.run(["/bin/sh", "-c", command], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=COMMAND_SECONDS)
        except subprocess.TimeoutExpired:
            faults.append(f"{name} tour: {command}: still running after {COMMAND_SECONDS} s")
            continue
        output = done.stdout.decode("utf-8", "replace")
        if done.returncode != status:
            faults.append(f"{name} tour: {command}: status {done.returncode}, {name} says {status}\n{output}")
        for quoted in re.findall(r'"([^"]+)"', says):
            if quoted not in output:
                faults.append(f"{name} tour: {command}: no \"{quoted}\" in its output\n{output}")
    return faults


def check_tour(root, tools, where):
    """The faults of the tour `where` of the documents at root, run with
    the programs `tools` (name: path) on PATH."""
    lines = tour(root, where)
    name, fence = where
    if not lines:
        return [f"{name}: no block fenced as \"{fence}\", or more than one"]
    with tempfile.TemporaryDirectory() as scratch:
        try:
            return run_tour(lines, name, tools, scratch)
        finally:
            end_strays()


# What the tests that skip where no other user reaches their scratch folder
# call, and the paragraph of docs/testing.md that names them.
REACH_CALL = "OthersReachScratch("
REACH_PARAGRAPH = "`testsupport::OthersReachScratch`"
TEST_START = re.compile(r"^TEST(?:_F|_P)?\((\w+),", re.M)


def reach_rows():
    """Each test executable and suite of this tree (its sources in
    tests/FOLDER/, the executable FOLDER_tests) whose tests skip where no
    other user reaches the scratch folder, with the first place that asks:
    the suite of the last test that starts before the call."""
    rows = {}
    for path in sorted(glob.glob(os.path.join(ROOT, "tests", "*", "*.cpp"))):
        folder = os.path.basename(os.path.dirname(path))
        if folder == "support":
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for call in re.finditer(re.escape(REACH_CALL), text):
            suites = TEST_START.findall(text[:call.start()])
            where = "%s:%d" % (os.path.relpath(path, ROOT), text.count("\n", 0, call.start()) + 1)
            rows.setdefault((folder + "_tests", suites[-1] if suites else "(no test)"), where)
    return rows


def check_reach_list(root):
    """docs/testing.md names, in its paragraph on the rows that skip where no
    other user reaches the scratch folder, every executable and suite of
    them."""
    paragraph = next((block for block in read(root, "docs/testing.md").split("\n\n") if REACH_PARAGRAPH in block),
                     "")
    return [f"docs/testing.md leaves {executable} {suite} ({where}) out of the rows that skip where no other user "
            f"reaches the scratch folder" for (executable, suite), where in reach_rows().items()
            if f"`{executable}`" not in paragraph or f"`{suite}`" not in paragraph]


def copy_docs(root, to):
    shutil.copy(os.path.join(root, "README.md"), to)
    shutil.copytree(os.path.join(root, "docs"), os.path.join(to, "docs"))


def edit(path, old, new):
    """Replaces old by new in the file at path, or makes the file of new
    where old is None; False where the file does not hold old."""
    if old is None:
        with open(path, "x", encoding="utf-8") as f:
            f.write(new)
        return True
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        return False
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))
    return True


def tree_test():
    """The map's check on small trees that hold the docs and a file in
    each folder the map names, and more: it must refuse a tree folder
    without its row, and take every folder a user made."""
    failures = []
    # (what the tree holds more, a git checkout?, files git does not track, files it tracks, the fault or None)
    rows = [
        ("an editor's, a tool's and a user's folders in a git checkout", True,
         [".vscode/settings.json", ".cache/clangd/index", ".idea/workspace.xml", "venv/pyvenv.cfg",
          "mybuild/CMakeCache.txt", "src/.cache/x"], [], None),
        ("a tracked folder without its row", True, [], ["extra/notes.txt"], "the map has no row for extra/"),
        ("a tracked folder of src/ without its row", True, [], ["src/extra/x.cpp"],
         "the map has no row for src/extra/"),
        ("an editor's and a user's folders outside a git checkout", False,
         [".vscode/settings.json", "venv/pyvenv.cfg", "out/CMakeCache.txt", "build-mine/x"], [], None),
        ("a folder without its row outside a git checkout", False, ["extra/notes.txt"], [],
         "the map has no row for extra/"),
    ]
    git = shutil.which("git")
    for what, checkout, untracked, tracked, fault in rows:
        if checkout and not git:
            continue  # without git no tree is counted as a checkout
        with tempfile.TemporaryDirectory() as root:
            copy_docs(ROOT, root)
            kept = [f"{folder}/.keep" for folder in map_rows(ROOT)] + tracked
            for path in kept + untracked:
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                open(os.path.join(root, path), "a", encoding="utf-8").close()
            if checkout:
                for step in (["init", "-q"], ["add", "--", "README.md", "docs"] + kept):
                    subprocess.run(["git", "-C", root] + step, check=True, capture_output=True)
            found = check_map(root, folders(root))
            if fault is None and found:
                failures.append(f"self-test, {what}: refused:\n" + "\n".join(found))
            elif fault is not None and not any(fault in f for f in found):
                failures.append(f"self-test, {what}: not refused with \"{fault}\"; it said:\n" + "\n".join(found))
    return failures


def self_test(tools, wanted):
    """Broken copies of the README and docs/, and a changed program: each
    check must refuse every one; and copies that configure as they should
    in other words, which the configure check must take (fault None)."""
    failures = tree_test()
    # (what is broken, the file, the text, its replacement, the check, the fault it must report or None)
    rows = [
        ("a link to a missing file", "README.md", "(docs/layers.md)", "(docs/layer.md)",
         check_links, "no file docs/layer.md"),
        ("a link to a missing heading", "docs/usage.md", "(signals.md#waits-that-a-signal-ends)",
         "(signals.md#waits-a-signal-ends)", check_links, "no heading #waits-a-signal-ends in docs/signals.md"),
        ("a heading renamed under its links", "docs/testing.md", "## Fuzzing", "## Fuzz targets",
         check_links, "no heading #fuzzing in docs/testing.md"),
        ("a link to a heading of the same file gone", "README.md", "## Reference", "## Further reading",
         check_links, "no heading #reference in README.md"),
        ("a docs file the README does not link", "docs/notes.md", None, "# Notes\n",
         check_links, "no link to docs/notes.md"),
        ("a top folder without its row", "README.md", "| `scripts/` |", "| scripts |",
         lambda root: check_map(root, wanted), "no row for scripts/"),
        ("a folder of src/base without its row", "README.md", "| `src/base/ending` |", "| base/ending |",
         lambda root: check_map(root, wanted), "no row for src/base/ending/"),
        ("a tree configured with another generator", "docs/signing.md", "`cmake -G Ninja -B build", "`cmake -B build",
         check_configures, "makes a tree of the generator Unix Makefiles (build), not of Ninja"),
        *[(what, "docs/cache.md", CACHE_CONFIGURE, new, check_configures, fault) for what, new, fault in [
            ("a tree of another generator in a folder made for it", "mkdir build && cd build && cmake ..",
             "makes a tree of the generator Unix Makefiles (build), not of Ninja"),
            ("another generator named with -G", "cmake -G 'Unix Makefiles' -B build", "not of Ninja"),
            ("a generator that does not exist", "cmake -G Ninjaa -B build", "configures no tree"),
            ("Ninja named by its cache variable", "cmake -DCMAKE_GENERATOR=Ninja -B build", None),
            ("Ninja named by its typed cache variable", "cmake -DCMAKE_GENERATOR:STRING=Ninja -S . -B build", None),
            ("Ninja named by the environment", "CMAKE_GENERATOR=Ninja cmake -B build", None),
            ("Ninja joined to -G", "cmake -GNinja -B build", None),
            ("-G Ninja", "cmake -G Ninja -B build", None),
            ("Ninja in a folder made for it", "mkdir build && cd build && cmake -G Ninja ..", None),
        ]],
        ("a row without a link", "README.md", "[CI and its figures](docs/ci.md) |", "CI |",
         lambda root: check_map(root, wanted), "row for .ci/ links to nothing"),
        ("a tour that says another status", "README.md", "# no archive: fails with 5", "# no archive: fails with 4",
         lambda root: check_tour(root, tools, README_TOUR), "status 5, README.md says 4"),
        ("a signing tour that says another status", "docs/signing.md", "fails with 58", "fails with 57",
         lambda root: check_tour(root, tools, SIGNING_TOUR), "status 58, docs/signing.md says 57"),
        ("a suite left out of the rows that skip without another user's reach", "docs/testing.md",
         "`ArchiveName`,", "", check_reach_list, "leaves cli_tests ArchiveName (tests/cli/robust_test.cpp:"),
    ]
    for what, name, old, new, check, fault in rows:
        with tempfile.TemporaryDirectory() as root:
            copy_docs(ROOT, root)
            if not edit(os.path.join(root, name), old, new):
                failures.append(f"self-test, {what}: {name} no longer holds {old!r}")
                continue
            found = check(root)
            if fault is None and found:
                failures.append(f"self-test, {what}: refused:\n" + "\n".join(found))
            elif fault is not None and not any(fault in f for f in found):
                failures.append(f"self-test, {what}: not refused with \"{fault}\"; it said:\n" + "\n".join(found))
    # A program whose status and output changed: it exits 0 where the real
    # one fails, and says "verified" where the real one says "tested".
    with tempfile.TemporaryDirectory() as scratch:
        changed = os.path.join(scratch, "qorkab")
        with open(changed, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nout=$({os.path.abspath(tools['qorkab'])!r} \"$@\" 2>&1); status=$?\n"
                    "printf '%s\\n' \"$out\" | sed 's/tested/verified/'\n"
                    "[ $status -eq 5 ] && exit 0\nexit $status\n")
        os.chmod(changed, 0o755)
        found = check_tour(ROOT, dict(tools, qorkab=changed), README_TOUR)
        for fault in ("status 0, README.md says 5", "no \"4 file(s) tested\""):
            if not any(fault in f for f in found):
                failures.append(f"self-test, a changed program: not refused with \"{fault}\"; it said:\n"
                                + "\n".join(found))
    return failures


def end_on_signal(signum, frame):
    """A signal that ends the check ends it through the tour's cleanup."""
    sys.exit(128 + signum)


def main():
    if len(sys.argv) != 3 or not all(os.access(path, os.X_OK) for path in sys.argv[1:]):
        sys.exit("usage: docs_test.py PATH/TO/qorkab PATH/TO/provider_keygen")
    tools = {"qorkab": sys.argv[1], "provider_keygen": sys.argv[2]}
    # What a tour leaves running in the background becomes this process's
    # child, which end_strays ends.
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    for signum in ENDING_SIGNALS:
        signal.signal(signum, end_on_signal)
    wanted = folders(ROOT)
    failures = check_links(ROOT) + check_map(ROOT, wanted) + check_configures(ROOT) + check_reach_list(ROOT)
    for where in TOURS:
        failures += check_tour(ROOT, tools, where)
    failures += self_test(tools, wanted)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    commands = sum(len(tour(ROOT, where)) for where in TOURS)
    print(f"docs: {len(documents(ROOT))} files' links, a map of {len(wanted)} folders and "
          f"{commands} commands of {len(TOURS)} tours hold")


if __name__ == "__main__":
    main()
