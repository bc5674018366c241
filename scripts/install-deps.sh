#!/usr/bin/env bash
# Installs every package the builds, tests and demo need on Debian 12.
# Safe to run again: apt-get skips what is already there.
#
#   scripts/install-deps.sh            native and Windows (MinGW-w64, Wine)
#   scripts/install-deps.sh --native   only what the native build needs
set -euo pipefail
native_only=0
if [ "${1:-}" = "--native" ]; then native_only=1; fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PKGS_NATIVE="build-essential cmake python3 ninja-build pkg-config googletest libgtest-dev libgmock-dev \
  libbenchmark-dev libcurl4-openssl-dev libssl-dev libxml2-dev zlib1g-dev libcpp-httplib-dev libcli11-dev \
  clang libclang-rt-14-dev openssl unzip zip libxml2-utils hyperfine osslsigncode msitools nginx"
PKGS_WIN="wine wine32:i386 wine64 g++-mingw-w64-i686 gcc-mingw-w64-i686 libz-mingw-w64-dev"
if [ "$native_only" -eq 1 ]; then PKGS_WIN=""; fi

missing=""
for p in $PKGS_NATIVE $PKGS_WIN; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -z "$missing" ]; then
  echo "all packages present"
  exit 0
fi
echo "installing:$missing"
if [ -n "$PKGS_WIN" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
