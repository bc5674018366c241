#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizers) and runs the history-log
# benchmark: GetLogCount on a 10,000-entry log.xml against `xmllint --noout`
# of the same file in the same run, cold first call and repeated calls.
#
#   bench/run-history-bench.sh [build-dir]      (default build/bench)
# KFP_BENCH_IMAGE: machine image holding the log (default
# /tmp/kfp-history-bench; removed afterwards).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/bench}"
IMAGE="${KFP_BENCH_IMAGE:-/tmp/kfp-history-bench}"
for tool in xmllint python3; do
  command -v "$tool" >/dev/null || { echo "run-history-bench: $tool is missing" >&2; exit 2; }
done
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_BENCH=ON \
  -DKFP_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target history_bench
OUT="$BUILD/history_bench.json"
trap 'rm -rf "$IMAGE"' EXIT
KFP_BENCH_IMAGE="$IMAGE" "$BUILD/bin/history_bench" --benchmark_out="$OUT" --benchmark_out_format=json
python3 - "$OUT" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
cold, lint_cold = runs["BM_GetLogCount_Cold"], runs["BM_xmllint_Cold"]
warm, lint = runs["BM_GetLogCount"], runs["BM_xmllint"]
print(f"GetLogCount of {cold['entries']:.0f} entries ({cold['MB']:.1f} MB) vs xmllint --noout:")
print(f"  cold first call: library {cold['real_time']:.1f} ms, xmllint {lint_cold['real_time']:.1f} ms, "
      f"ratio {cold['real_time'] / lint_cold['real_time']:.2f}x")
print(f"  repeated:        library {warm['real_time']:.1f} ms, xmllint {lint['real_time']:.1f} ms, "
      f"ratio {warm['real_time'] / lint['real_time']:.2f}x")
listing = runs["BM_ListAllEntries"]
print(f"Listing all {listing['entries']:.0f} entries (GetLogCount, then GetLogItem each): "
      f"{listing['real_time']:.1f} ms, {listing['real_time'] / lint['real_time']:.2f}x xmllint")
PY
