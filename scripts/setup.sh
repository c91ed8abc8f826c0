#!/bin/sh
# Installs the Debian packages the build and the tests need, if missing.
# The required ones build the program and run the tests; the optional ones
# serve single tests, targets or benchmarks, which without them skip with a
# message naming the package (or, for the compiler cache, build uncached).
# Installing takes root or sudo; without either, or when installing fails,
# setup says what is missing and goes on, and stops only when a required
# package is missing.  sudo asks for a password only where setup's input is
# a terminal: elsewhere nobody could answer, and it fails at once where it
# would ask.  It never says a package was installed that was not,
# nor that one is missing that another apt-get installed meanwhile; while
# another apt-get holds the package lock, it says so and waits for it.
set -e
# The compilers and build tools, GoogleTest, zlib (an oracle in tests),
# OpenSSL (the crypto library's build, and its command line, which makes
# the test PKI and is the independent peer of the crypto tests), python3
# (oracles, the test time-stamp authority, the layer and data checks).
required="make cmake ninja-build g++ binutils libgtest-dev zlib1g-dev libssl-dev openssl python3 gzip util-linux"
# What uses each optional package:
#   ccache                  the compiler cache
#   lld                     the faster linker, used by the build trees where present
#   clang libclang-rt-14-dev  the fuzz targets (make fuzz-test)
#   clang-format            make format and the format check of CI
#   ncompress               the LZC tests' oracle (compress)
#   xxd                     the codec tests' oracle
#   strace                  the tests that inject failures into system calls
#   acl                     the access-list tests' independent reader (getfacl)
#   time                    the peak-memory test of signed archives (/usr/bin/time)
#   icu-devtools            the code-page tests against ICU (uconv)
#   pkgconf                 the embedding test, which builds a C program with pkg-config
#   tzdata                  the time-zone test with a zone file
#   iproute2 mount          scripts/run-offline's network namespace (as root)
#   locales                 the de_DE.UTF-8 locale of the decimal-comma tests
#   libbenchmark-dev socat pigz  the benchmarks and their peers
#   unicode-data            the generator of the 16-bit character tables
optional="ccache lld clang libclang-rt-14-dev clang-format ncompress xxd strace acl time icu-devtools pkgconf tzdata iproute2
mount locales libbenchmark-dev socat pigz unicode-data"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        SUDO=none
    elif [ -t 0 ]; then
        SUDO=sudo
    else
        SUDO="sudo -n"
    fi
fi

# How long apt-get waits for the package lock that another apt-get or dpkg
# holds: installing the larger packages takes minutes.
LOCK_WAIT=600
# The messages of installing go where this script's output goes, also from
# inside the command substitutions below.
exec 3>&1

missing() {
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || printf ' %s' "$pkg"
    done
}

# Installs the packages named after $1, waiting up to $1 seconds for the
# package lock.  apt-get speaks in the C locale, whose words install ()
# reads in its errors: it translates its messages into the session's
# language otherwise (LANGUAGE, which gettext would prefer, is set aside).
apt_install() {
    seconds=$1
    shift
    $SUDO env -u LANGUAGE LC_ALL=C DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout="$seconds" install -y -qq "$@"
}

# Installs the packages named; fails, with the reason said, when it cannot.
# Where the package lists cannot be updated (apt-get does not wait for
# their lock while another apt-get updates them), those at hand serve.
install() {
    if [ "$SUDO" = none ]; then
        echo "setup: installing needs root or sudo" >&2
        return 1
    fi
    echo "setup: installing $*"
    $SUDO apt-get update -qq || echo "setup: the package lists were not updated; installing from those at hand" >&2
    # At once where no other apt-get holds the package lock; otherwise, as
    # apt-get waits without a word, saying so.
    if errors=$(apt_install 0 "$@" 2>&1 >&3); then
        [ -z "$errors" ] || echo "$errors" >&2
        return 0
    fi
    case $errors in
    *"Could not get lock"*)
        echo "setup: another apt-get holds the package lock; waiting for it up to $((LOCK_WAIT / 60)) minutes" >&2
        apt_install "$LOCK_WAIT" "$@"
        ;;
    *)
        echo "$errors" >&2
        return 1
        ;;
    esac
}

# Installs those of the packages named that are missing, and prints those
# still missing after: when installing failed, some may have come all the
# same (another apt-get installed them meanwhile).
provide() {
    absent=$(missing "$@")
    [ -z "$absent" ] || install $absent >&3 || missing $absent
}

left=$(provide $required)
if [ -n "$left" ]; then
    echo "setup: the build needs$left, which could not be installed" >&2
    exit 1
fi
left=$(provide $optional)
[ -z "$left" ] || echo "setup: not installed:$left; going on without (their tests skip)" >&2
# The tests of decimal-comma parsing need a locale whose decimal point is a
# comma; the locales package ships its source, localedef builds it.  Where
# it cannot be made, those two tests skip.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    if [ "$SUDO" = none ]; then
        echo "setup: no de_DE.UTF-8 locale, and making it needs root or sudo: the decimal-comma tests skip" >&2
    elif $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 2>/dev/null; then
        echo "setup: made the locale de_DE.UTF-8"
    else
        echo "setup: could not make the locale de_DE.UTF-8: the decimal-comma tests skip" >&2
    fi
fi
