#!/bin/sh
# Installs the Debian packages the build and the tests need, if missing.
set -e
need=""
for pkg in cmake ninja-build g++ clang clang-format icu-devtools libclang-rt-14-dev libgtest-dev libbenchmark-dev zlib1g-dev libssl-dev gzip tzdata unicode-data python3 ncompress openssl binutils xxd socat pigz util-linux time; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need="$need $pkg"
done
if [ -n "$need" ]; then
    echo "installing:$need"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need
fi
