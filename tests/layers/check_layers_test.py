#!/usr/bin/env python3
"""scripts/check-layers against probe trees: each is the checkout with the
probe's files added to one folder (a copy) and the README perhaps edited;
the checkout itself passes."""
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-layers")
SSSL = os.path.join(ROOT, "src", "ssl", "sssl.h")
ABOVE = "is not below"
OUTSIDE = "is outside the folders of src/"

# Folder of the probe, the text of its probe.cpp, the fault the check must
# report (None: it passes).
INCLUDES = [
    ("ni", '#include "ssl/sssl.h"', ABOVE),
    ("ni", '#include "../ssl/sssl.h"', ABOVE),  # found beside the including file
    ("ni", '#include "ni/../ssl/sssl.h"', ABOVE),
    ("ni", '#include "%s"' % SSSL, ABOVE),  # an absolute path
    ("ni", "#include <ssl/sssl.h>", ABOVE),
    ("ni", '# /* a comment */ include "ssl/sssl.h"', ABOVE),
    ("ni", '#include \\\n    "ssl/sssl.h"', ABOVE),  # a line splice
    ("ni", 'const char *s = "/*";\n#include "ssl/sssl.h"\n// */', ABOVE),  # a literal opens no comment
    ("ni", '#define H "ssl/sssl.h"\n#include H', "through a macro"),
    ("ni", '%:include "ssl/sssl.h"', ABOVE),  # the digraph of "#"
    ("ni", '%\\\n:include "ssl/sssl.h"', ABOVE),
    ("ni", '\ufeff#include "ssl/sssl.h"', ABOVE),  # behind a byte order mark
    ("ni", 'const char *s = R"x(" /*)x";\n#include "ssl/sssl.h"\n// */', ABOVE),  # a raw string opens no comment
    ("ni", 'const char *s = u8R"(" /*)";\n#include "ssl/sssl.h"\n// */', ABOVE),
    ("ni", 'const char *s = R"(\n#include "ssl/sssl.h"\n)";', None),  # a directive inside a raw string is text
    ("ni", "long n = 1'000;\n#include \"ssl/sssl.h\"", ABOVE),  # a digit separator opens no literal
    ("ni", '#include "%s"' % os.path.join(ROOT, "tests", "support", "treepath.h"), OUTSIDE),
    ("kabfmt", '#include "kab/processor.h"', ABOVE),
    ("ni", '#include "provider/abi.h"', ABOVE),  # named only for ssl and smf
    ("text", '#include "base/err/err.h"', ABOVE),
    ("smf", '#include "base/err/err_internal.h"', "reaches base/err/err_internal.h"),
    ("smf", '#include "ssl/ssslxxi.h"', "reaches ssl/ssslxxi.h"),
    ("smf", '#include "ssl/ssslcfg.h"', "reaches ssl/ssslcfg.h"),  # listed in the README
    ("smf", '#include "cs/lzhcodes.h"', "reaches cs/lzhcodes.h"),  # says so on its second line
    ("kabfmt", '#include "text/rfbscan_kernels.h"', "reaches text/rfbscan_kernels.h"),
    # The handle record is open to nissl alone, also through ni's headers.
    ("smf", '#include "ni/nixxi.h"', "reaches ni/nixxi.h"),
    ("smf", '#include "ni/nibuf.h"', "reaches ni/nixxi.h, an internal header of ni through ni/nibuf.h"),
    ("smf", '#include "ni/nitransport.h"', "reaches ni/nixxi.h"),
    ("kab", '#include "ni/nisel.h"', "reaches ni/nixxi.h"),
    ("nissl", '#include "ni/nisel_internal.h"', "reaches ni/nisel_internal.h"),
    ("nissl", '#include "ni/nixxi.h"', None),
    ("nissl", '#include "ni/nibuf.h"', None),
    ("smf", '#include "ni/nibufmsg.h"\n#include "ni/nixx.h"', None),
    ("smf", '#include "ssl/sssl.h"', None),
    ("ssl", '#include "provider/abi.h"', None),
    ("kab", '#include "si/si.h"', None),  # below through the folders kab uses
    ("smf", '#include "base/err/errtrc.h"', None),
]

# Probes of more than one file or of an edited README: folder, files of
# the probe folder or by paths from it (a text, or a tuple naming a
# symbolic link's target),
# README edits (text, replacement), the fault.
TREES = [
    ("smf", {"probe.cpp": '#include "smf/probe.h"', "probe.h": '#include "ni/nibuf.h"'},
     [], "probe.cpp:1: smf/probe.h: reaches ni/nixxi.h"),  # through a header of its own folder
    ("ni", {"probe.cpp": '#include "ni/alias.h"', "alias.h": (SSSL,)}, [], ABOVE),
    ("ni", {"probe.cpp": '#include "ni/part.inc"', "part.inc": '#include "ssl/sssl.h"'}, [],
     "part.inc:1: ssl/sssl.h: ssl " + ABOVE),  # a fragment of another name is checked too
    ("cs", {"probe.h": "// A part of the coder\n// (internal).\n"}, [], "calls it internal"),
    ("cs", {"probe.h": "/* A part of the coder\n * (internal). */\n"}, [], "calls it internal"),
    ("cs", {"probe_internal.h": "// A part of the coder\n// (internal).\n"}, [], None),
    ("cs", {"probe.h": "#pragma once\n// A part of the coder\n// (internal).\n"}, [], "calls it internal"),
    ("cs", {"probe.h": "#ifndef CS_PROBE_H\n#define CS_PROBE_H\n\n// A part of the coder (internal).\n#endif\n"}, [],
     "calls it internal"),
    ("cs", {"probe.hpp": "// A part of the coder\n// (internal).\n"}, [], "calls it internal"),
    ("cs", {"probe.h": "#if !defined(CS_PROBE_H)\n#define CS_PROBE_H\n/* The coder's internals. */\n#endif\n"}, [],
     "calls it internal"),
    ("smf", {"probe.cpp": '#include "smf/probe_internal.hpp"', "probe_internal.hpp": ""}, [], None),
    # Internal by its name whatever the suffix: open to its folder alone.
    ("smf", {"probe.cpp": '#include "ni/probe_internal.hpp"', "../ni/probe_internal.hpp": ""}, [],
     "reaches ni/probe_internal.hpp"),
    # An include that leaves src/: a file of the tests, or another clone's
    # header, and what they include in turn.
    ("smf", {"probe.cpp": '#include "../../tests/support/probe.h"',
             "../../tests/support/probe.h": '#include "ni/nixxi.h"'}, [], OUTSIDE),
    ("smf", {"probe.cpp": '#include "%s"' % os.path.join(ROOT, "src", "smf", "smfctx_internal.h")}, [], OUTSIDE),
    ("smf", {"clone.h": (os.path.join(ROOT, "tests", "support", "treepath.h"),),
             "probe.cpp": '#include "smf/clone.h"'}, [], OUTSIDE),
    ("kab", {}, [("si        socket layer", "si        socket layer    uses ni")], "a cycle: "),
    ("kab", {}, [("ni        network interface                      uses si",
                  "ni        network interface                      uses si, ssl/sssl.h")], "a cycle: "),
    ("kab", {}, [("si        socket layer", "si        socket layer\nsx        sockets again")],
     "names sx, which is no folder"),
    ("kab", {}, [("si        socket layer", "si        socket layer    uses sx")], "use sx, which is not in src/"),
    ("kab", {}, [("cs/cscheck.h\n", "cs/cscheck.h\ncs/cscheck.h\n")], "cs/cscheck.h is listed twice"),
    ("kab", {}, [("base      base services                          uses text",
                  "base      base services                          uses text, ni")], "a cycle: "),
    ("kab", {}, [("cs        compression\n", "cs        compression\ncs        compression    uses ni\n")],
     "names cs twice"),
    ("kab", {}, [("ni/nixxi.h ", "ni/nixxx.h ")], "ni/nixxx.h does not exist"),
    ("kab", {}, [("included by nissl", "included by nisl")], "nisl is not in the layer table"),
]


def run(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


def probe(folder, files, edits):
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        for text, replacement in edits:
            if text not in readme:
                return None
            readme = readme.replace(text, replacement, 1)
        with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as f:
            f.write(readme)
        os.mkdir(os.path.join(root, "src"))
        for name in os.listdir(os.path.join(ROOT, "src")):
            if name != folder:
                os.symlink(os.path.join(ROOT, "src", name), os.path.join(root, "src", name))
        shutil.copytree(os.path.join(ROOT, "src", folder), os.path.join(root, "src", folder), symlinks=True)
        for name, content in files.items():
            path = os.path.normpath(os.path.join(root, "src", folder, name))
            other = os.path.relpath(path, os.path.join(root, "src")).split(os.sep)[0]
            if os.path.islink(os.path.join(root, "src", other)):  # a file in a second folder: copy that too
                os.unlink(os.path.join(root, "src", other))
                shutil.copytree(os.path.join(ROOT, "src", other), os.path.join(root, "src", other), symlinks=True)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if isinstance(content, tuple):
                os.symlink(content[0], path)
            else:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(content + "\n")
        return run(root)


def verdict(what, result, fault):
    if result is None:
        return "%s: the README no longer holds the text to edit" % what
    if fault is None and result.returncode != 0:
        return "%s: status %d, expected it to pass\n%s" % (what, result.returncode, result.stderr)
    if fault is not None and (result.returncode != 1 or fault not in result.stderr):
        return "%s: status %d, expected 1 with \"%s\"\n%s" % (what, result.returncode, fault, result.stderr)
    return None


def main():
    whole = run(ROOT)
    failures = [] if whole.returncode == 0 else ["the checkout fails:\n" + whole.stderr]
    cases = [("%s: %r" % (folder, text), folder, {"probe.cpp": text}, [], fault) for folder, text, fault in INCLUDES]
    cases += [("%s: %r %r" % (folder, files, edits), folder, files, edits, fault)
              for folder, files, edits, fault in TREES]
    with ThreadPoolExecutor(4) as pool:
        results = pool.map(lambda case: verdict(case[0], probe(*case[1:4]), case[4]), cases)
        failures += list(results)
    failures = [f for f in failures if f]
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
