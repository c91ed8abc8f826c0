#!/usr/bin/env python3
"""scripts/setup.sh with stand-ins for apt-get, dpkg-query, sudo and the
locale commands first on PATH, so that nothing is installed: two optional
packages are missing, and another apt-get holds a lock, or installing
fails.  Setup must wait for the package lock, saying so (the stand-in
fails at once unless told to wait, as apt-get does), install from the lists at hand
where another apt-get updates them, and name the packages still missing
after a failure: none where another apt-get installed them meanwhile.
As an ordinary user, setup lets sudo ask for a password only where its
input is a terminal: elsewhere sudo must fail at once (-n) where it would
ask, since nobody could answer, and in the background of a terminal its
question would stop the run.
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SETUP = os.path.join(ROOT, "scripts", "setup.sh")
ABSENT = "ccache pigz"  # two of setup's optional packages

# apt-get as the case (STUB_CASE) has it; the packages missing are the
# lines of $STUB_STATE/absent, and installing one takes it out.
APT_GET = r"""#!/bin/sh
# The language of the messages as gettext picks it: LANGUAGE, unless the
# locale (LC_ALL, LC_MESSAGES, LANG, the first set) is C or unset.
locale=${LC_ALL:-${LC_MESSAGES:-$LANG}}
case $locale in "" | C | C.* | POSIX) language=C ;; *) language=${LANGUAGE:-$locale} ;; esac
case $language in
de*) no_lock="E: Sperre /var/lib/dpkg/lock-frontend konnte nicht erlangt werden" ;;
*) no_lock="E: Could not get lock /var/lib/dpkg/lock-frontend" ;;
esac
waits=no command= packages=
while [ $# -gt 0 ]; do
    case $1 in
    -o) case $2 in DPkg::Lock::Timeout=[1-9]*) waits=yes ;; esac; shift ;;
    -*) ;;
    update | install) command=$1 ;;
    *) packages="$packages $1" ;;
    esac
    shift
done
case $STUB_CASE:$command in
lists-lock:update)
    echo "E: Could not get lock /var/lib/apt/lists/lock" >&2; exit 100 ;;
*:update) exit 0 ;;
installed-meanwhile:install)
    # This one fails, and another apt-get installed the packages meanwhile.
    : >"$STUB_STATE/absent"; echo "E: Sub-process /usr/bin/dpkg returned an error code (1)" >&2; exit 100 ;;
package-lock:install)
    [ $waits = yes ] || { echo "$no_lock" >&2; exit 100; } ;;
unknown:install)
    echo "E: Unable to locate package pigz" >&2; exit 100 ;;
esac
for package in $packages; do
    grep -vx "$package" "$STUB_STATE/absent" >"$STUB_STATE/left" || true
    mv "$STUB_STATE/left" "$STUB_STATE/absent"
done
"""
STUBS = {
    "apt-get": APT_GET,
    "dpkg-query": '#!/bin/sh\neval "package=\\${$#}"\n'
                  'grep -qx "$package" "$STUB_STATE/absent" && exit 1\necho "install ok installed"\n',
    # Records whether it may ask for a password (no -n) in $STUB_STATE/sudo.
    "sudo": '#!/bin/sh\nif [ "$1" = -n ]; then shift; echo never >>"$STUB_STATE/sudo"; '
            'else echo asks >>"$STUB_STATE/sudo"; fi\nexec "$@"\n',
    # The user STUB_UID, where set.
    "id": '#!/bin/sh\nif [ "$1" = -u ] && [ -n "$STUB_UID" ]; then echo "$STUB_UID"; exit; fi\nexec %s "$@"\n'
          % shutil.which("id"),
    "locale": "#!/bin/sh\necho de_DE.utf8\n",
    "localedef": "#!/bin/sh\nexit 1\n",
}
NOT_INSTALLED = "setup: not installed: %s; going on without (their tests skip)\n"
WAITS = "setup: another apt-get holds the package lock; waiting for it up to 10 minutes\n"
LOCALE_VARIABLES = ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE")
# What another apt-get holds or does, or why installing fails; the locale
# of the session; the packages missing after; what setup must say of the
# lock and of them.
CASES = [
    ("package-lock", {}, [], [WAITS]),
    ("package-lock", {"LANG": "de_DE.UTF-8"}, [], [WAITS]),
    ("package-lock", {"LC_ALL": "de_DE.UTF-8"}, [], [WAITS]),
    ("package-lock", {"LANG": "en_US.UTF-8", "LANGUAGE": "de"}, [], [WAITS]),
    ("installed-meanwhile", {}, [], []),
    ("lists-lock", {}, [], []),
    ("unknown", {}, ABSENT.split(), [NOT_INSTALLED % ABSENT]),
]


def sudo_faults(scratch, session, stubs):
    """Setup as an ordinary user with sudo, its input a terminal or not:
    whether sudo may ask for a password each time it is called."""
    failures = []
    for at_terminal, said in ((False, "never"), (True, "asks")):
        with open(os.path.join(scratch, "absent"), "w") as f:
            f.write(ABSENT.replace(" ", "\n") + "\n")
        with open(os.path.join(scratch, "sudo"), "w"):
            pass
        env = dict(session, PATH=stubs + os.pathsep + os.environ["PATH"], STUB_CASE="installs", STUB_STATE=scratch,
                   STUB_UID="65534")
        controller, terminal = os.openpty() if at_terminal else (None, subprocess.DEVNULL)
        try:
            done = subprocess.run(["sh", SETUP], env=env, stdin=terminal, capture_output=True, text=True)
        finally:
            if at_terminal:
                os.close(controller)
                os.close(terminal)
        with open(os.path.join(scratch, "sudo")) as f:
            calls = f.read().split()
        if done.returncode != 0 or not calls or set(calls) != {said}:
            failures.append("sudo, the input %s: status %d, expected 0; sudo's calls: %s, expected each to be one "
                            "that %sasks for a password\n"
                            "stdout:\n%s\nstderr:\n%s" %
                            ("a terminal" if at_terminal else "no terminal", done.returncode, calls,
                             "" if said == "asks" else "never ", done.stdout, done.stderr))
    return failures


def main():
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        stubs = os.path.join(scratch, "stubs")
        os.mkdir(stubs)
        for name, text in STUBS.items():
            with open(os.path.join(stubs, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(stubs, name), 0o755)
        session = {name: value for name, value in os.environ.items() if name not in LOCALE_VARIABLES}
        for case, locale, absent, said in CASES:
            with open(os.path.join(scratch, "absent"), "w") as f:
                f.write(ABSENT.replace(" ", "\n") + "\n")
            env = dict(session, **locale, PATH=stubs + os.pathsep + os.environ["PATH"], STUB_CASE=case,
                       STUB_STATE=scratch)
            done = subprocess.run(["sh", SETUP], env=env, capture_output=True, text=True)
            with open(os.path.join(scratch, "absent")) as f:
                left = f.read().split()
            lines = [line + "\n" for line in done.stderr.splitlines()
                     if line.startswith(("setup: not installed", "setup: another apt-get"))]
            if done.returncode != 0 or lines != said or left != absent:
                failures.append("%s %s: status %d, expected 0 and %s missing, saying %s; missing: %s\n"
                                "stdout:\n%s\nstderr:\n%s" % (case, locale, done.returncode, absent or "none",
                                                               said or "nothing", " ".join(left), done.stdout,
                                                               done.stderr))
        failures += sudo_faults(scratch, session, stubs)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
