#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizers) and runs the retrieval
# benchmark: MyGetUpgradableItems on a 5,000-item index with the kept copy
# on disk, against the sum of its floors in the same run on the same files
# (openssl enc -d, unzip, openssl dgst RSA-PSS, xmllint --noout) plus the
# filter pipeline alone; goal: library <= 1.2 x floors + filter time.
#
#   bench/run-retrieval-bench.sh [build-dir]      (default build/bench)
# KFP_BENCH_IMAGE: machine image holding the files (default
# /tmp/kfp-retrieval-bench).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/bench}"
for tool in openssl unzip xmllint python3; do
  command -v "$tool" >/dev/null || { echo "run-retrieval-bench: $tool is missing" >&2; exit 2; }
done
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_BENCH=ON \
  -DKFP_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target retrieval_bench kfp-publish
OUT="$BUILD/retrieval_bench.json"
KFP_PUBLISH="$BUILD/bin/kfp-publish" "$BUILD/bin/retrieval_bench" \
  --benchmark_out="$OUT" --benchmark_out_format=json
python3 - "$OUT" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def t(name): return runs[name]["real_time"]
floors = ["BM_Floor_openssl_enc", "BM_Floor_unzip", "BM_Floor_openssl_dgst", "BM_Floor_xmllint"]
floor = sum(t(n) for n in floors)
lib, flt = t("BM_Retrieval_Library"), t("BM_Filter_Library")
goal = 1.2 * floor + flt
print("floors: " + ", ".join(f"{n[9:]} {t(n):.1f} ms" for n in floors) + f" (sum {floor:.1f} ms)")
print(f"filter pipeline alone: {flt:.1f} ms on {runs['BM_Filter_Library']['items']:.0f} items")
print(f"MyGetUpgradableItems ({runs['BM_Retrieval_Library']['MB']:.1f} MB document, "
      f"{runs['BM_Retrieval_Library']['items']:.0f} items offered): {lib:.1f} ms; "
      f"ratio to floors {lib / floor:.2f}x; goal <= 1.2 x floors + filter = {goal:.1f} ms "
      f"{'ok' if lib <= goal else 'ABOVE GOAL'}")
PY
