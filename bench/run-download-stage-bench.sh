#!/usr/bin/env bash
# The package download stage against curl: four packages over loopback HTTP
# from the update server, both in the same run, in an optimised build.
#   bench/run-download-stage-bench.sh [extra benchmark arguments]
# KFP_BENCH_BUILD_DIR overrides the build folder (default build/bench);
# KFP_BENCH_MIB the size of each package in MiB (default 64).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KFP_BENCH_BUILD_DIR:-$ROOT/build/bench}"
MIB="${KFP_BENCH_MIB:-64}"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKFP_BUILD_BENCH=ON -DKFP_BUILD_TESTS=OFF -DKFP_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" --target download_stage_bench update-server >/dev/null
BENCH="$(find "$BUILD" -type f -name download_stage_bench -perm -u+x | head -n 1)"
SERVER="$(find "$BUILD" -type f -name update-server -perm -u+x | head -n 1)"

WORK="$(mktemp -d /tmp/kfp-stage-bench-XXXXXX)"
# shellcheck source=bench/update_server.sh
. "$ROOT/bench/update_server.sh"
cleanup() {
  stop_update_server
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$WORK/root/pkg" "$WORK/out" "$WORK/image"
for i in 0 1 2 3; do head -c "$((MIB * 1024 * 1024))" /dev/urandom >"$WORK/root/pkg/p$i.bin"; done

start_update_server "$SERVER" "$WORK/root" "$WORK/server.out" run-download-stage-bench

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
KFP_BENCH_BASE="http://127.0.0.1:$PORT/" KFP_BENCH_OUT="$WORK/out" KFP_BENCH_MIB="$MIB" \
  KFP_MACHINE_IMAGE="$WORK/image" "$BENCH" "$@"
for i in 0 1 2 3; do
  cmp "$WORK/root/pkg/p$i.bin" "$WORK/image/C/ProgramData/KELO/KELO Fleet Patch/Temp/$((i + 1))/p$i.bin"
done
echo "run-download-stage-bench: every package identical to the served file"
