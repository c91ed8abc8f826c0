#!/usr/bin/env python3
"""The README and docs/ still hold.

- Every relative link of README.md and docs/*.md leads to a file or folder
  that exists, and where it names a #heading, to a heading of that file;
  every file of docs/ is linked from the README.
- The README's map has a row for every top folder of the clone, every
  folder of src/ and of src/base/, each with a link, and no row for a
  folder that is gone.
- Every command of the README's tour (the block fenced as "sh tour") runs,
  in order, in a fresh directory with the program given on PATH as
  `qorkab`, and ends as its comment says: "fails with N" for status N, else
  0, and each "quoted" text in its output.

Then each check runs on broken copies, each of which it must refuse: a link
to a missing file, a link to a missing heading, a folder without its row,
and the tour against a program whose status and output changed.

    tests/scripts/docs_test.py PATH/TO/qorkab
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

FENCE = re.compile(r"^(```|~~~)")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
TOUR_LINE = re.compile(r"^(?P<command>.*?)\s{2,}#\s+(?P<says>.*)$")


def prose_lines(text):
    """The lines of a Markdown text outside fenced blocks, with inline code
    blanked, each with its number."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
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


def section(text, title):
    found = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    return found.group(1) if found else ""


def folders(root):
    """The top folders of the clone (those git tracks or would, or outside
    a git checkout every one but the build trees), and the folders of src/
    and src/base/."""
    listed = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, text=True)
    if listed.returncode == 0:
        top = {path.split("/")[0] for path in listed.stdout.splitlines() if "/" in path}
    else:
        top = {n for n in os.listdir(root) if os.path.isdir(os.path.join(root, n))
               and not n.startswith(("build", ".git")) and n != "__pycache__"}
    top = {n for n in top if os.path.isdir(os.path.join(root, n))}
    inner = {f"{parent}/{n}" for parent in ("src", "src/base") for n in os.listdir(os.path.join(root, parent))
             if os.path.isdir(os.path.join(root, parent, n)) and n != "__pycache__"}
    return top | inner


def check_map(root, wanted):
    faults = []
    rows = {}
    for line in section(read(root, "README.md"), "Map").split("\n"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        folder = re.fullmatch(r"`([^`]+)`", cells[0]) if line.startswith("|") else None
        if folder:
            rows[folder.group(1).rstrip("/")] = line
    for name in sorted(wanted):
        if name not in rows:
            faults.append(f"README.md: the map has no row for {name}/")
        elif not LINK.search(rows[name]):
            faults.append(f"README.md: the map's row for {name}/ links to nothing")
    for name in sorted(set(rows) - set(wanted)):
        faults.append(f"README.md: the map has a row for {name}/, which is no folder")
    return faults


def tour(root):
    text = read(root, "README.md")
    blocks = re.findall(r"^```sh tour\n(.*?)^```", text, re.S | re.M)
    if len(blocks) != 1:
        return None
    return [line for line in blocks[0].split("\n") if line.strip()]


def check_tour(root, program):
    lines = tour(root)
    if not lines:
        return ["README.md: no block fenced as \"sh tour\", or more than one"]
    faults = []
    with tempfile.TemporaryDirectory() as scratch:
        bin_dir = os.path.join(scratch, "bin")
        work = os.path.join(scratch, "work")
        os.makedirs(bin_dir)
        os.makedirs(work)
        os.symlink(os.path.abspath(program), os.path.join(bin_dir, "qorkab"))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), LC_ALL="C")
        env.pop("LANGUAGE", None)
        for line in lines:
            parts = TOUR_LINE.match(line)
            command, says = (parts.group("command"), parts.group("says")) if parts else (line, "")
            status = re.search(r"\bfails with (\d+)\b", says)
            status = int(status.group(1)) if status else 0
            try:
                done = subprocess.run(["/bin/sh", "-c", command], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            except subprocess.TimeoutExpired:
                faults.append(f"tour: {command}: still running after 120 s")
                continue
            output = done.stdout.decode("utf-8", "replace")
            if done.returncode != status:
                faults.append(f"tour: {command}: status {done.returncode}, the README says {status}\n{output}")
            for quoted in re.findall(r'"([^"]+)"', says):
                if quoted not in output:
                    faults.append(f"tour: {command}: no \"{quoted}\" in its output\n{output}")
    return faults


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


def self_test(program, wanted):
    """Broken copies of the README and docs/, and a changed program: each
    check must refuse every one."""
    failures = []
    # (what is broken, the file, the text, its replacement, the check, the fault it must report)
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
        ("a row without a link", "README.md", "[CI and its figures](docs/ci.md) |", "CI |",
         lambda root: check_map(root, wanted), "row for .ci/ links to nothing"),
        ("a tour that says another status", "README.md", "# no archive: fails with 5", "# no archive: fails with 4",
         lambda root: check_tour(root, program), "status 5, the README says 4"),
    ]
    for what, name, old, new, check, fault in rows:
        with tempfile.TemporaryDirectory() as root:
            copy_docs(ROOT, root)
            if not edit(os.path.join(root, name), old, new):
                failures.append(f"self-test, {what}: {name} no longer holds {old!r}")
                continue
            found = check(root)
            if not any(fault in f for f in found):
                failures.append(f"self-test, {what}: not refused with \"{fault}\"; it said:\n" + "\n".join(found))
    # A program whose status and output changed: it exits 0 where the real
    # one fails, and says "verified" where the real one says "tested".
    with tempfile.TemporaryDirectory() as scratch:
        changed = os.path.join(scratch, "qorkab")
        with open(changed, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nout=$({os.path.abspath(program)!r} \"$@\" 2>&1); status=$?\n"
                    "printf '%s\\n' \"$out\" | sed 's/tested/verified/'\n"
                    "[ $status -eq 5 ] && exit 0\nexit $status\n")
        os.chmod(changed, 0o755)
        found = check_tour(ROOT, changed)
        for fault in ("status 0, the README says 5", "no \"4 file(s) tested\""):
            if not any(fault in f for f in found):
                failures.append(f"self-test, a changed program: not refused with \"{fault}\"; it said:\n"
                                + "\n".join(found))
    return failures


def main():
    if len(sys.argv) != 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit("usage: docs_test.py PATH/TO/qorkab")
    program = sys.argv[1]
    wanted = folders(ROOT)
    failures = check_links(ROOT) + check_map(ROOT, wanted) + check_tour(ROOT, program)
    failures += self_test(program, wanted)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print(f"docs: {len(documents(ROOT))} files' links, a map of {len(wanted)} folders and "
          f"{len(tour(ROOT))} tour commands hold")


if __name__ == "__main__":
    main()
