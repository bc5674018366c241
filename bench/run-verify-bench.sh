#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizers) and runs the package
# check benchmark: CheckPackageSignature of a 1 GiB package against
# openssl dgst -sha256 + openssl pkeyutl -verify of the same file in the
# same run, then prints the ratio (tool time / library time; above 1 the
# library is faster).
#
#   bench/run-verify-bench.sh [build-dir]      (default build/bench)
# KFP_BENCH_IMAGE: where the 1 GiB package lives (default
# /tmp/kfp-verify-bench; kept between runs).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/bench}"
for tool in openssl python3; do
  command -v "$tool" >/dev/null || { echo "run-verify-bench: $tool is missing" >&2; exit 2; }
done
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_BENCH=ON \
  -DKFP_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target verify_bench
OUT="$BUILD/verify_bench.json"
"$BUILD/bin/verify_bench" --benchmark_out="$OUT" --benchmark_out_format=json
python3 - "$OUT" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def t(name): return runs[name]["real_time"]
lib, first, tool = t("BM_CheckPackageSignature"), t("BM_CheckPackageSignature_FirstCall"), t("BM_openssl_dgst_pkeyutl")
for label, ms in (("first call", first), ("mean of 5", lib)):
    r = tool / ms
    print(f"CheckPackageSignature 1 GiB ({label}): library {ms:.0f} ms, openssl dgst + pkeyutl "
          f"{tool:.0f} ms, ratio {r:.2f}x (goal >= 0.95x) {'ok' if r >= 0.95 else 'BELOW GOAL'}")
PY
