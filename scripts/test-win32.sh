#!/usr/bin/env bash
# Builds the 32-bit Windows tree with MinGW-w64 and runs the test suite under
# Wine, in a fresh 64-bit (WoW64) prefix pinned to Windows 10, so that the
# 32-bit library sees both registry views as on a 64-bit machine.
#
#   scripts/test-win32.sh [extra ctest arguments]
#
# KFP_WIN32_BUILD_DIR overrides the build folder (default build/win32).
# Non-interactive; exits non-zero when the build or a test fails.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KFP_WIN32_BUILD_DIR:-$ROOT/build/win32}"
mkdir -p "$BUILD"
BUILD="$(cd "$BUILD" && pwd)"

for tool in cmake ninja i686-w64-mingw32-g++-posix i686-w64-mingw32-objdump wine wineserver wineboot; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "test-win32: $tool is missing; run scripts/install-deps.sh" >&2
    exit 2
  fi
done

# ---- build ---------------------------------------------------------------
cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD"
# The export-table test reads the library with objdump.
DLL="$BUILD/bin/kfpcore.dll"
[ -f "$DLL" ] || DLL="$BUILD/kfpcore.dll"
i686-w64-mingw32-objdump -p "$DLL" >/dev/null

# ---- environment of every Wine process -------------------------------------
# No display: message boxes return at once and nothing waits for a user.
unset DISPLAY WAYLAND_DISPLAY
# WinINet's preconfigured access would follow a proxy of the environment.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
export WINEPREFIX="$BUILD/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer when the prefix is made.
# wined3d stays unloaded: the WMI provider pulls it in, and its start-up
# takes Wine's display lock under the loader lock, which can deadlock with
# another thread.
export WINEDLLOVERRIDES="mscoree,mshtml=;wined3d="

# ---- a fresh prefix --------------------------------------------------------
if [ -d "$WINEPREFIX" ]; then
  # A server left over from an interrupted run of this script would keep
  # the old prefix alive; -k only reaches the server of this prefix.
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
fi
echo "test-win32: creating prefix $WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
wine winecfg -v win10 >/dev/null 2>&1
wineserver -w
if [ ! -d "$WINEPREFIX/drive_c/windows/syswow64" ]; then
  echo "test-win32: the prefix is not 64-bit (is wine64 installed?)" >&2
  exit 2
fi

# ---- one persistent server for the whole run --------------------------------
wineserver -f -p &
SERVER_PID=$!
stop_server() {
  if kill -0 "$SERVER_PID" 2>/dev/null; then
    # The prefix's own processes (services, desktop) would outlive a killed
    # server: end them through it first (-k reaches only this prefix).
    wineserver -k >/dev/null 2>&1 || true
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
}
trap stop_server EXIT
trap 'exit 130' INT TERM

# Wait for its socket, so that no test process starts a server of its own.
SOCKET_DIR="/tmp/.wine-$(id -u)/server-$(printf '%x' "$(stat -c %d "$WINEPREFIX")")-$(printf '%x' "$(stat -c %i "$WINEPREFIX")")"
for _ in $(seq 1 100); do
  [ -S "$SOCKET_DIR/socket" ] && break
  if ! kill -0 "$SERVER_PID" 2>/dev/null; then
    echo "test-win32: wineserver did not start" >&2
    exit 2
  fi
  sleep 0.1
done
# Start the prefix's services and desktop now, detached from ctest's output:
# a test process that started them would hand them ctest's pipe, and ctest
# would wait for them for ever.
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1

# ---- tests ---------------------------------------------------------------
# The download tests reach native update servers started around the run.
"$ROOT/scripts/http-test-servers.sh" ctest --test-dir "$BUILD" --output-on-failure "$@"
