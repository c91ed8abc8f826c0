#!/bin/sh
# Installs the Debian packages the build and the tests need, if missing.
set -e
need=""
for pkg in cmake ninja-build g++ clang clang-format icu-devtools libclang-rt-14-dev libgtest-dev libbenchmark-dev zlib1g-dev libssl-dev gzip tzdata unicode-data python3 ncompress openssl binutils xxd socat pigz util-linux time locales; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need="$need $pkg"
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if [ -n "$need" ]; then
    echo "installing:$need"
    $SUDO apt-get update -qq
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need
fi
# The tests of decimal-comma parsing need a locale whose decimal point is a
# comma; the locales package ships its source, localedef builds it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    echo "generating locale de_DE.UTF-8"
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
