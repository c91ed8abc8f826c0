#!/usr/bin/env python3
"""scripts/check-layers against probe includes: each probe is the one file
of its folder in a tree whose other folders are those of the checkout, and
the checkout itself passes."""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-layers")

# Folder of the probe, the header it includes, whether the check passes.
CASES = [
    ("ni", "ssl/sssl.h", False),  # a folder above
    ("smf", "ssl/ssslcfg.h", False),  # internal by its first line
    ("smf", "base/err/err_internal.h", False),
    ("nissl", "ni/nixxi.h", False),
    ("kabfmt", "kab/processor.h", False),
    ("ni", "provider/abi.h", False),  # named only for ssl and smf
    ("text", "base/err/err.h", False),
    ("smf", "ssl/sssl.h", True),
    ("ssl", "provider/abi.h", True),
    ("kab", "si/si.h", True),  # below through the folders kab uses
    ("smf", "base/err/errtrc.h", True),
]


def run(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


def probe(folder, header):
    with tempfile.TemporaryDirectory() as root:
        shutil.copy(os.path.join(ROOT, "README.md"), root)
        os.mkdir(os.path.join(root, "src"))
        for name in os.listdir(os.path.join(ROOT, "src")):
            if name != folder:
                os.symlink(os.path.join(ROOT, "src", name), os.path.join(root, "src", name))
        os.mkdir(os.path.join(root, "src", folder))
        with open(os.path.join(root, "src", folder, "probe.cpp"), "w") as f:
            f.write('#include "%s"\n' % header)
        return run(root)


def main():
    failures = []
    whole = run(ROOT)
    if whole.returncode != 0:
        failures.append("the checkout fails:\n" + whole.stderr)
    for folder, header, passes in CASES:
        result = probe(folder, header)
        if (result.returncode == 0) != passes:
            failures.append("%s including %s: status %d, expected it to %s\n%s" %
                            (folder, header, result.returncode, "pass" if passes else "fail", result.stderr))
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
