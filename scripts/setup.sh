#!/bin/sh
# Installs the Debian packages the build and the tests need, if missing.
# The optional ones (the compiler cache, the benchmark library and its
# peers, the Unicode data of the ctype generator) are tried too, but a user
# who cannot install them builds and tests without them.  Installing takes
# root or sudo; without either, setup goes on with what is there.
set -e
required="make cmake ninja-build g++ clang clang-format icu-devtools libclang-rt-14-dev libgtest-dev zlib1g-dev
libssl-dev gzip tzdata python3 ncompress openssl binutils xxd util-linux mount iproute2 time locales strace pkgconf"
optional="ccache libbenchmark-dev socat pigz unicode-data"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then SUDO=sudo; else SUDO=none; fi
fi

missing() {
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || printf ' %s' "$pkg"
    done
}

install() {
    if [ "$SUDO" = none ]; then
        echo "setup: installing needs root or sudo" >&2
        return 1
    fi
    $SUDO apt-get update -qq && $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"
}

need=$(missing $required)
if [ -n "$need" ]; then
    echo "installing:$need"
    install $need
fi
want=$(missing $optional)
if [ -n "$want" ]; then
    echo "installing:$want"
    install $want || echo "setup: could not install$want; going on without" >&2
fi
# The tests of decimal-comma parsing need a locale whose decimal point is a
# comma; the locales package ships its source, localedef builds it.  Without
# root or sudo those two tests skip.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    if [ "$SUDO" = none ]; then
        echo "setup: no de_DE.UTF-8 locale, and making it needs root or sudo: the decimal-comma tests skip" >&2
    else
        echo "generating locale de_DE.UTF-8"
        $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
    fi
fi
