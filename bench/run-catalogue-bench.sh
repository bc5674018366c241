#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizers) and runs the catalogue
# benchmark: the library's parse of a generated 5,000-item catalogue against
# `xmllint --noout` of the same file in the same run, then prints the ratio
# (library time / xmllint time; goal <= 1.1 on both paths).
#
#   bench/run-catalogue-bench.sh [build-dir]      (default build/bench)
# KFP_BENCH_IMAGE: machine image holding the document (default
# /tmp/kfp-catalogue-bench).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/bench}"
for tool in xmllint python3; do
  command -v "$tool" >/dev/null || { echo "run-catalogue-bench: $tool is missing" >&2; exit 2; }
done
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_BENCH=ON \
  -DKFP_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target catalogue_bench
OUT="$BUILD/catalogue_bench.json"
"$BUILD/bin/catalogue_bench" --benchmark_out="$OUT" --benchmark_out_format=json
python3 - "$OUT" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
lib, tool = runs["BM_Parse_Library"], runs["BM_Parse_xmllint"]
thread = runs["BM_Parse_LibraryThread"]
for label, run in (("ParsingUpdateItem", lib), ("ParseUpdateItemFile (parse thread)", thread)):
    r = run["real_time"] / tool["real_time"]
    print(f"{label} of {lib['items']:.0f} items ({lib['MB']:.1f} MB) vs xmllint --noout: "
          f"library {run['real_time']:.1f} ms (cold {run['cold_ms']:.1f} ms), "
          f"xmllint {tool['real_time']:.1f} ms (cold {tool['cold_ms']:.1f} ms), ratio {r:.2f}x "
          f"(goal <= 1.1x) {'ok' if r <= 1.1 else 'ABOVE GOAL'}")
PY
