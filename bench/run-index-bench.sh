#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizers) and runs the index
# benchmark: the library against sha256sum, openssl enc and unzip on the
# same files in the same run, then prints each ratio (tool time / library
# time; above 1 the library is faster) and the peak memory of the hash.
#
#   bench/run-index-bench.sh [build-dir]      (default build/bench)
# KFP_BENCH_IMAGE: where the 1.3 GB of test files live (default
# /tmp/kfp-index-bench; kept between runs).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/bench}"
for tool in sha256sum openssl unzip python3; do
  command -v "$tool" >/dev/null || { echo "run-index-bench: $tool is missing" >&2; exit 2; }
done
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_BENCH=ON \
  -DKFP_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target index_bench
OUT="$BUILD/index_bench.json"
"$BUILD/bin/index_bench" --benchmark_out="$OUT" --benchmark_out_format=json
python3 - "$OUT" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def t(name): return runs[name]["real_time"]
rows = [("Hash_FileSha256 1 GiB vs openssl dgst -sha256", "BM_Hash_Library", "BM_Hash_openssl", 1.0),
        ("Hash_FileSha256 1 GiB vs sha256sum", "BM_Hash_Library", "BM_Hash_sha256sum", 0.95),
        ("Aes_DecryptFile 64 MiB vs openssl enc -d", "BM_Aes_Library", "BM_Aes_openssl", 0.90),
        ("UnZipFolder 200 MiB vs unzip", "BM_Unzip_Library", "BM_Unzip_unzip", 0.90)]
for label, lib, tool, goal in rows:
    r = t(tool) / t(lib)
    print(f"{label}: library {t(lib):.0f} ms (cold {runs[lib]['cold_ms']:.0f}), "
          f"tool {t(tool):.0f} ms (cold {runs[tool]['cold_ms']:.0f}), ratio {r:.2f}x "
          f"(goal >= {goal}x) {'ok' if r >= goal else 'BELOW GOAL'}")
peak = runs["BM_Hash_Library"]["peak_MB"]
print(f"Hash_FileSha256 peak memory: {peak:.1f} MB (goal <= 70 MB) {'ok' if peak <= 70 else 'ABOVE GOAL'}; "
      f"sha256sum: {runs['BM_Hash_sha256sum']['peak_MB']:.1f} MB")
PY
