#!/usr/bin/env python3
"""Two test runs on one build tree at once.  The provider sandbox fixture
runs twice at once on the tree, while a test that loads the sandbox's
library and checks a signature against its PKI runs again and again
beside them: both fixture runs pass, every run of the test passes, and
the sandbox is whole afterwards.  Two layer checks of one probe tree
(tests/layers) run at once from no records: each gives the verdict of a
check alone, and a check after them too.

    tests/scripts/two_runs_test.py BUILD

Exits 77 (skipped) where the tree's tests folder is not this user's to
write.
"""
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "layers"))
import check_layers_test as layers  # noqa: E402

# A test of the provider's executable that loads the sandbox's library,
# signs with its key store and has openssl verify against its PKI.
READER = "ProviderSignature.OurSignatureVerifiesWithOpenssl"
# What a whole sandbox holds, below the folder its place shows.
WHOLE_SANDBOX = ["lib/viziruriduri.so", "lib/viziruriduri.keys/LTScatwhf.pse", "pki/prod-root.pem"]
# The longest a run of the fixture or of a check may take on a busy machine.
RUN_LIMIT = 600


def run_twice(command, **options):
    """Starts command twice at once: the two processes."""
    return [subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **options)
            for _ in range(2)]


def finished(process):
    """The status and output of a started process, once it ended."""
    try:
        out, _ = process.communicate(timeout=RUN_LIMIT)
    except subprocess.TimeoutExpired:
        process.kill()
        out, _ = process.communicate()
        return None, out
    return process.returncode, out


def sandbox_faults(build):
    tests = os.path.join(build, "tests")
    fixture = ["ctest", "-R", "^provider_sandbox$", "--output-on-failure"]
    reader = [os.path.join(tests, "provider_tests"), f"--gtest_filter={READER}"]
    faults = []
    fixtures = run_twice(fixture, cwd=build)
    deadline = time.monotonic() + RUN_LIMIT
    reads = 0
    while time.monotonic() < deadline:
        running = any(process.poll() is None for process in fixtures)
        done = subprocess.run(reader, cwd=tests, capture_output=True, text=True, timeout=RUN_LIMIT)
        reads += 1
        if done.returncode != 0:
            faults.append(f"{READER} beside two fixture runs: status {done.returncode}\n"
                          + (done.stdout + done.stderr)[-2000:])
            break
        if not running:
            break
    for process in fixtures:
        status, out = finished(process)
        if status != 0:
            faults.append(f"a fixture run beside another: status {status}\n{out[-2000:]}")
    place = os.path.join(tests, "provider-sandbox")
    missing = [name for name in WHOLE_SANDBOX if not os.path.isfile(os.path.join(place, name))]
    if missing:
        faults.append(f"{place} after two fixture runs lacks {', '.join(missing)}")
    print(f"{reads} runs of {READER} beside the fixtures")
    return faults


def layer_faults():
    faults = []
    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ, CCACHE_BASEDIR=root, CCACHE_NOHASHDIR="1")
        build = layers.make_tree(root, env)
        alone = layers.check(build, env)
        # No records: both checks compile every unit.
        subprocess.run(["rm", "-rf", os.path.join(build, "check-layers"), os.path.join(build, "check-layers.d")],
                       check=True)
        checks = run_twice([sys.executable, layers.CHECK, build], env=env)
        for process in checks:
            status, out = finished(process)
            if (status, sorted(out.splitlines())) != (alone[0], sorted(alone[1])):
                faults.append(f"a layer check beside another: status {status}, alone {alone[0]}\n"
                              + "\n".join(sorted(set(out.splitlines()) ^ set(alone[1])))[:2000])
        after = layers.check(build, env)
        if (after[0], sorted(after[1])) != (alone[0], sorted(alone[1])):
            faults.append(f"a layer check after two at once: status {after[0]}, alone {alone[0]}\n"
                          + "\n".join(sorted(set(after[1]) ^ set(alone[1])))[:2000])
    return faults


def main():
    build = os.path.abspath(sys.argv[1])
    if not os.access(os.path.join(build, "tests"), os.W_OK):
        print(f"{build}/tests is not this user's to write: the fixture cannot run", file=sys.stderr)
        return 77
    faults = sandbox_faults(build) + layer_faults()
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
