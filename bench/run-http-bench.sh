#!/usr/bin/env bash
# HttpDownloadFile against curl: a 256 MiB file over loopback HTTP from the
# update server, both in the same run, in an optimised build.
#   bench/run-http-bench.sh [extra benchmark arguments]
#   bench/run-http-bench.sh --wine
# KFP_BENCH_BUILD_DIR overrides the build folder (default build/bench);
# KFP_BENCH_MIB the file size in MiB (default 256); KFP_BENCH_RUNS the runs
# of the --wine form (default 3).
#
# --wine: the Windows build of the session (WinINet under Wine, in a fresh
# prefix) against curl, both fetching the same file from the same server in
# this run, each target deleted before each timed run. Prints each run, the
# mean ratios to the ceiling (64 KiB per ms) and to curl, and the session's
# min and median.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KFP_BENCH_BUILD_DIR:-$ROOT/build/bench}"
MIB="${KFP_BENCH_MIB:-256}"

WINE_MODE=0
if [ "${1:-}" = "--wine" ]; then
  WINE_MODE=1
  shift
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKFP_BUILD_BENCH=ON -DKFP_BUILD_TESTS=OFF -DKFP_SANITIZE=OFF >/dev/null
if [ "$WINE_MODE" = 1 ]; then
  cmake --build "$BUILD" --target update-server >/dev/null
  WBUILD="${BUILD}-win32"
  cmake -S "$ROOT" -B "$WBUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_BENCH=ON -DKFP_BUILD_TESTS=OFF >/dev/null
  cmake --build "$WBUILD" --target http_download_bench_win32 >/dev/null
  BENCH="$(find "$WBUILD" -type f -name http_download_bench_win32.exe | head -n 1)"
else
  cmake --build "$BUILD" --target http_download_bench update-server >/dev/null
  BENCH="$(find "$BUILD" -type f -name http_download_bench -perm -u+x | head -n 1)"
fi
SERVER="$(find "$BUILD" -type f -name update-server -perm -u+x | head -n 1)"

WORK="$(mktemp -d /tmp/kfp-http-bench-XXXXXX)"
# shellcheck source=bench/update_server.sh
. "$ROOT/bench/update_server.sh"
cleanup() {
  stop_update_server
  if [ "$WINE_MODE" = 1 ] && [ -d "$WORK/wineprefix" ]; then
    WINEPREFIX="$WORK/wineprefix" wineserver -k >/dev/null 2>&1 || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$WORK/root" "$WORK/out" "$WORK/image"
head -c "$((MIB * 1024 * 1024))" /dev/urandom >"$WORK/root/big.bin"

start_update_server "$SERVER" "$WORK/root" "$WORK/server.out" run-http-bench

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
URL="http://127.0.0.1:$PORT/big.bin"
BYTES=$((MIB * 1024 * 1024))

if [ "$WINE_MODE" = 1 ]; then
  RUNS="${KFP_BENCH_RUNS:-3}"
  unset DISPLAY WAYLAND_DISPLAY no_proxy NO_PROXY
  export WINEPREFIX="$WORK/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;wined3d="
  wineboot -i >/dev/null 2>&1
  wineserver -w
  wine winecfg -v win10 >/dev/null 2>&1
  wineserver -w
  # One warm-up of Wine itself, outside the clock.
  wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
  CURL_MS=()
  for k in $(seq 1 "$RUNS"); do
    rm -f "$WORK/out/curl.bin"
    t0=$(date +%s%N)
    curl --noproxy '*' -sSf -o "$WORK/out/curl.bin" "$URL"
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    CURL_MS+=("$ms")
    echo "curl run=$k ms=$ms bytes=$(stat -c %s "$WORK/out/curl.bin")"
  done
  wine "$BENCH" "$URL" "Z:$WORK/out/session.bin" "$RUNS" </dev/null | tr -d '\r' | tee "$WORK/session.txt"
  cmp "$WORK/root/big.bin" "$WORK/out/session.bin"
  awk -v bytes="$BYTES" -v curl="${CURL_MS[*]}" '
    function sort(a, n,   i, j, t) {
      for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    }
    function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    /^session/ { for (i = 1; i <= NF; ++i) if ($i ~ /^ms=/) { sub("ms=", "", $i); s += $i; t[++n] = $i + 0 } }
    END {
      cn = split(curl, c, " "); for (i = 1; i <= cn; ++i) { c[i] += 0; cs += c[i] }
      sm = s / n; cm = cs / cn
      rate = bytes / (sm / 1000); ceiling = 65536 * 1000
      printf "wine: session %.1f MiB/s, ceiling_ratio %.3f, curl %.1f MiB/s, vs_curl %.3f\n",
             rate / 1048576, rate / ceiling, bytes / (cm / 1000) / 1048576, cm / sm
      sort(t, n); sort(c, cn)
      # The fastest run has the highest ratio.
      printf "wine: session ms min %.1f median %.1f, ceiling_ratio best %.3f median %.3f; curl ms min %d median %d\n",
             t[1], median(t, n), bytes / ceiling / (t[1] / 1000), bytes / ceiling / (median(t, n) / 1000),
             c[1], median(c, cn)
    }' "$WORK/session.txt"
  echo "run-http-bench: session copy identical to the served file"
  exit 0
fi

KFP_BENCH_URL="http://127.0.0.1:$PORT/big.bin" KFP_BENCH_OUT="$WORK/out" \
  KFP_MACHINE_IMAGE="$WORK/image" "$BENCH" "$@"
cmp "$WORK/root/big.bin" "$WORK/image/C/bench/session.bin"
echo "run-http-bench: session copy identical to the served file"
