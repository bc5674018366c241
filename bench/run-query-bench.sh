#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizers) and runs the query
# benchmark three times on each index size (5,000 and 200 items): both calls
# of GetUpgradableItems through the export, the kept copy on disk, against
# the sum of its outside floors measured in the same run on the same files
# (openssl enc -d, unzip, openssl pkeyutl -verify RSA-PSS, xmllint --noout)
# plus a memset of the records it hands over (count x 77,032 bytes); goal:
# query <= 1.1 x that sum. KFP_BENCH_MACHINE (hundredth, tenth, all; see
# query_bench.cc) chooses the machine; bench/compare.sh runs the other two. The pre-index
# fetch each call makes while no pre-index was fetched goes to a closed
# loopback port; its cost is timed alone and the query is also timed with
# the pre-index already fetched. Prints per size the ratios of the three
# runs, their minimum and median, warm (median call) and cold (first call
# of the process).
#
#   bench/run-query-bench.sh [build-dir]        (default build/bench)
# KFP_BENCH_IMAGE: machine image holding the files (default
# /tmp/kfp-query-bench, removed at the end).
# KFP_QUERY_SIZES: index sizes (default "5000 200").
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/bench}"
IMAGE="${KFP_BENCH_IMAGE:-/tmp/kfp-query-bench}"
SIZES="${KFP_QUERY_SIZES:-5000 200}"
for tool in openssl unzip xmllint python3; do
  command -v "$tool" >/dev/null || { echo "run-query-bench: $tool is missing" >&2; exit 2; }
done
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_BENCH=ON \
  -DKFP_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target query_bench kfp-publish
OUT="$BUILD/query-bench"
rm -rf "$OUT"
mkdir -p "$OUT"
trap 'rm -rf "$IMAGE"' EXIT
for round in 1 2 3; do
  for n in $SIZES; do
    echo "run $round, $n items..."
    # A fresh process per run and size, its first query the cold one; a
    # second process for the cold query with the pre-index already fetched.
    for part in all fetched; do
      filter=.
      [ "$part" = fetched ] && filter='^BM_Query_PreIndexFetched/'
      KFP_PUBLISH="$BUILD/bin/kfp-publish" KFP_BENCH_IMAGE="$IMAGE" KFP_BENCH_ITEMS="$n" \
        "$BUILD/bin/query_bench" --benchmark_filter="$filter" \
        --benchmark_out="$OUT/$n.$round.$part.json" --benchmark_out_format=json \
        >"$OUT/$n.$round.$part.log" 2>&1 || { cat "$OUT/$n.$round.$part.log" >&2; exit 1; }
    done
  done
done
python3 - "$OUT" $SIZES <<'PY'
import json, os, statistics, sys
out, sizes = sys.argv[1], sys.argv[2:]
floors = ["BM_Floor_openssl_enc", "BM_Floor_unzip", "BM_Floor_openssl_pkeyutl", "BM_Floor_xmllint",
          "BM_Records_memset"]
def fmt(xs, d=2): return ", ".join(f"{x:.{d}f}" for x in xs)
for n in sizes:
    runs = []
    for r in (1, 2, 3):
        b = {}
        for part in ("all", "fetched"):
            path = os.path.join(out, f"{n}.{r}.{part}.json")
            got = {x["name"].split("/")[0]: x for x in json.load(open(path))["benchmarks"]}
            for name, x in got.items():
                if x.get("error_occurred"):
                    sys.exit(f"{name} ({n} items, run {r}): {x.get('error_message')}")
            if part == "fetched":
                # Its own process: the cold call is the process's first.
                b["BM_Query_PreIndexFetched"]["cold_ms"] = got["BM_Query_PreIndexFetched"]["cold_ms"]
            else:
                b = got
        runs.append(b)
    q = runs[0]["BM_Query_Library"]
    print(f"\n{n}-item index ({q['MB']:.1f} MB document), {q['items']:.0f} records "
          f"({q['items'] * 77032 / 1e6:.1f} MB) returned:")
    for kind in ("median_ms", "cold_ms"):
        floor = [sum(b[f][kind] for f in floors) for b in runs]
        met = [b["BM_Query_Library"][kind] for b in runs]
        fetched = [b["BM_Query_PreIndexFetched"][kind] for b in runs]
        pre = [b["BM_PreIndex_Fetch"][kind] for b in runs]
        label = ("warm (median call)" if kind == "median_ms" else
                 "cold (first call: the queries' of a fresh process, the floors' first in the run)")
        print(f"  {label}:")
        parts = ", ".join(f"{f[9:] if f.startswith('BM_Floor') else f[3:]} "
                          f"{statistics.median(b[f][kind] for b in runs):.1f}" for f in floors)
        print(f"    floors (ms, median of runs): {parts}; sum {fmt(floor)}")
        print(f"    pre-index fetch alone (closed port): {fmt(pre)} ms")
        for title, t in (("query as met, no pre-index to be had (both calls try it)", met),
                         ("query with the pre-index already fetched", fetched)):
            ratios = [a / f for a, f in zip(t, floor)]
            print(f"    {title}: {fmt(t)} ms; ratio {fmt(ratios, 3)}; min {min(ratios):.3f}, "
                  f"median {statistics.median(ratios):.3f}  goal <= 1.1: "
                  f"{'met' if max(ratios) <= 1.1 else 'MISSED'}")
PY
