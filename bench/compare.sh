#!/usr/bin/env bash
# The library's work as a whole process against the best tool for the same
# work, with hyperfine, on the same files in the same run. Every pair runs
# in three rounds, the order of the two commands alternating from round to
# round; each round reports the first run (cold: no warm-up) and the mean.
# The script prints per pair the ratio of each round and their minimum and
# median, against the goal (met when every round meets it), and the same
# ratio of CPU time, which a loaded machine disturbs less than the clock,
# and the machine's load average at the start of each round.
#
#   bench/compare.sh [build-dir]          (default build/bench)
#   KFP_COMPARE_RUNS   runs per command and round (default 5); the short
#                      pairs (under a second: cipher, parse, registry) run
#                      three times as many, so that one stalled run of a
#                      shared machine does not make a round's mean
#   KFP_COMPARE_WORK   folder of the generated files (default /tmp/kfp-compare, kept)
#   KFP_COMPARE_BIG=1  also hash a 4 GiB file (made for the run, removed after it)
#   KFP_COMPARE_WINE=1 also the Windows build under Wine (the tool built in
#                      build/win32-bench, the prefix of scripts/test-win32.sh): hash, cipher, MSXML parse and
#                      UnZipFolder through kfpcore.dll, as information
#   KFP_COMPARE_QUERY=0 leaves out the catalogue query (bench/query_bench.cc,
#                      three rounds per machine: 300 devices with a tenth of
#                      the items applicable, and 4,500 devices with all of
#                      them), timed in its process against its outside floors
#
# Besides the pairs: listing a 10,000-entry history (GetLogCount, then
# GetLogItem for each entry, a whole process) against one xmllint --noout of
# the same file.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/bench}"
RUNS="${KFP_COMPARE_RUNS:-5}"
WORK="${KFP_COMPARE_WORK:-/tmp/kfp-compare}"
for tool in hyperfine openssl xmllint unzip zip python3; do
  command -v "$tool" >/dev/null || { echo "compare: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_BENCH=ON \
  -DKFP_BUILD_TESTS=OFF >/dev/null
QUERY="${KFP_COMPARE_QUERY:-1}"
targets=(kfp_bench_tool)
[ "$QUERY" = 1 ] && targets+=(query_bench kfp-publish)
cmake --build "$BUILD" --target "${targets[@]}" >/dev/null
T="$BUILD/bin/kfp_bench_tool"
mkdir -p "$WORK"
export KFP_BENCH_IMAGE="$WORK/image"
OUT="$WORK/results"
rm -rf "$OUT"
mkdir -p "$OUT"

# ---- files (made once) -------------------------------------------------------
[ -f "$WORK/1g.bin" ] || head -c $((1 << 30)) /dev/urandom >"$WORK/1g.bin"
KEY=62656e63682d6b65792d303132333435363738396162636465666768696a6b6c  # benchmark data
IV=62656e63682d766563746f722d313662
if [ ! -f "$WORK/cipher.bin" ]; then
  head -c $((64 << 20)) /dev/urandom >"$WORK/plain.bin"
  openssl enc -aes-256-cbc -K "$KEY" -iv "$IV" -in "$WORK/plain.bin" -out "$WORK/cipher.bin"
fi
if [ ! -f "$WORK/archive.zip" ]; then
  mkdir -p "$WORK/zipsrc/data"
  for i in $(seq 0 41); do
    if [ $((i % 3)) = 0 ]; then
      head -c $((6 << 20)) /dev/urandom >"$WORK/zipsrc/data/part$i.bin"
    else  # compressible
      od -An -tx1 -N $((2 << 20)) /dev/urandom >"$WORK/zipsrc/data/part$i.bin"
    fi
  done
  (cd "$WORK/zipsrc" && zip -q -r "$WORK/archive.zip" data)
fi
for n in 1000 5000 20000; do
  [ -f "$WORK/cat$n.xml" ] || "$T" make-catalogue "$WORK/cat$n.xml" "$n"
done
[ -d "$WORK/reg/registry" ] || "$T" make-uninstall "$WORK/reg" 500
LOG="$("$T" make-log "$WORK/history" 10000)"

# ---- one pair: three rounds -------------------------------------------------
# pair NAME LIB_CMD REF_CMD [PREPARE_CMD]; short_pair runs three times as
# many runs per round.
pair() {
  local name="$1" lib="$2" ref="$3" prep="${4:-}"
  for round in 1 2 3; do
    cut -d' ' -f1-3 /proc/loadavg >"$OUT/$name.$round.load"
    local args=(-N --runs "${PAIR_RUNS:-$RUNS}" --warmup 0 --export-json "$OUT/$name.$round.json")
    [ -n "$prep" ] && args+=(--prepare "$prep")
    if [ $((round % 2)) = 1 ]; then
      hyperfine "${args[@]}" -n lib "$lib" -n ref "$ref" >/dev/null
    else
      hyperfine "${args[@]}" -n ref "$ref" -n lib "$lib" >/dev/null
    fi
  done
}

short_pair() { PAIR_RUNS=$((RUNS * 3)) pair "$@"; }

echo "timing (hyperfine, $RUNS runs per command and round, $((RUNS * 3)) for the short pairs, 3 rounds)..."
pair sha256_1g "$T sha256 $WORK/1g.bin" "openssl dgst -sha256 $WORK/1g.bin"
if [ "${KFP_COMPARE_BIG:-0}" = 1 ]; then
  trap 'rm -f "$WORK/4g.bin"' EXIT
  head -c $((4 << 30)) /dev/urandom >"$WORK/4g.bin"
  pair sha256_4g "$T sha256 $WORK/4g.bin" "openssl dgst -sha256 $WORK/4g.bin"
  rm -f "$WORK/4g.bin"
fi
short_pair aes "$T aes-decrypt $KEY $IV $WORK/cipher.bin $WORK/plain.lib" \
  "openssl enc -d -aes-256-cbc -K $KEY -iv $IV -in $WORK/cipher.bin -out $WORK/plain.ref"
pair unzip "$T unzip $WORK/archive.zip $WORK/unz.lib" "unzip -o -qq $WORK/archive.zip -d $WORK/unz.ref" \
  "bash -c 'rm -rf $WORK/unz.lib $WORK/unz.ref && mkdir -p $WORK/unz.lib $WORK/unz.ref'"
short_pair parse5000 "$T parse $WORK/cat5000.xml" "xmllint --noout $WORK/cat5000.xml"
short_pair parse5000_thread "$T parse $WORK/cat5000.xml thread" "xmllint --noout $WORK/cat5000.xml"
short_pair parse1000 "$T parse $WORK/cat1000.xml" "xmllint --noout $WORK/cat1000.xml"
short_pair parse20000 "$T parse $WORK/cat20000.xml" "xmllint --noout $WORK/cat20000.xml"
short_pair uninstall500 "$T uninstall $WORK/reg 200" "$T walk $WORK/reg 200"
short_pair loglist10000 "$T log-list $WORK/history" "xmllint --noout '$LOG'"

# The catalogue query in its own process, per machine three rounds (each a
# fresh process whose first query is the cold one); the floors are timed in
# the same process.
if [ "$QUERY" = 1 ]; then
  for round in 1 2 3; do
    for machine in tenth all; do
      cut -d' ' -f1-3 /proc/loadavg >"$OUT/query_$machine.$round.load"
      KFP_PUBLISH="$BUILD/bin/kfp-publish" KFP_BENCH_IMAGE="$WORK/query-$machine" \
        KFP_BENCH_MACHINE="$machine" "$BUILD/bin/query_bench" \
        --benchmark_out="$OUT/query_$machine.$round.json" --benchmark_out_format=json \
        >"$OUT/query_$machine.$round.log" 2>&1 || { cat "$OUT/query_$machine.$round.log" >&2; exit 1; }
    done
  done
  rm -rf "$WORK/query-tenth" "$WORK/query-all"
fi

if [ "${KFP_COMPARE_WINE:-0}" = 1 ]; then
  # The tool is a benchmark target: built in a Windows tree of its own.
  WB="$ROOT/build/win32-bench"
  cmake -S "$ROOT" -B "$WB" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_BENCH=ON -DKFP_BUILD_TESTS=OFF >/dev/null
  cmake --build "$WB" --target kfp_bench_tool >/dev/null
  W="$WB/bin"
  [ -d "$ROOT/build/win32/wineprefix" ] || [ -n "${KFP_COMPARE_WINEPREFIX:-}" ] ||
    { echo "compare: no Wine prefix; run scripts/test-win32.sh first" >&2; exit 2; }
  export WINEPREFIX="${KFP_COMPARE_WINEPREFIX:-$ROOT/build/win32/wineprefix}" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;wined3d="  # as in scripts/test-win32.sh
  wineserver -p
  WT="wine $W/kfp_bench_tool.exe"
  # hyperfine splits a command as a shell does: each backslash doubled.
  Z() { echo "Z:${1//\//\\\\}"; }
  pair wine_sha256_1g "$WT sha256 $(Z "$WORK/1g.bin")" "openssl dgst -sha256 $WORK/1g.bin"
  pair wine_aes "$WT aes-decrypt $KEY $IV $(Z "$WORK/cipher.bin") $(Z "$WORK/plain.wine")" \
    "openssl enc -d -aes-256-cbc -K $KEY -iv $IV -in $WORK/cipher.bin -out $WORK/plain.ref"
  pair wine_parse5000 "$WT parse $(Z "$WORK/cat5000.xml")" "xmllint --noout $WORK/cat5000.xml"
  pair wine_unzip "$WT unzip $(Z "$WORK/archive.zip") $(Z "$WORK/unz.lib")" \
    "unzip -o -qq $WORK/archive.zip -d $WORK/unz.ref" \
    "bash -c 'rm -rf $WORK/unz.lib $WORK/unz.ref && mkdir -p $WORK/unz.lib $WORK/unz.ref'"
  wineserver -k || true
fi

python3 - "$OUT" <<'PY'
import json, os, statistics, sys
out = sys.argv[1]
# name: (label, goal, lib_over_ref) - lib_over_ref: the ratio is library/tool
# (lower is better), else tool/library (higher is better).
rows = [
    ("sha256_1g", "Hash_FileSha256 1 GiB vs openssl dgst -sha256 (tool/lib)", 1.0, False),
    ("sha256_4g", "Hash_FileSha256 4 GiB vs openssl dgst -sha256 (tool/lib)", 1.0, False),
    ("aes", "Aes_DecryptFile 64 MiB vs openssl enc -d (tool/lib)", None, False),
    ("unzip", "UnZipFolder ~200 MiB vs unzip (tool/lib)", None, False),
    ("parse5000", "ParsingUpdateItem 5,000 items vs xmllint --noout (lib/tool)", 1.1, True),
    ("parse5000_thread", "ParseUpdateItemFile 5,000 items, worker thread, vs xmllint (lib/tool)", 1.1, True),
    ("parse1000", "ParsingUpdateItem 1,000 items vs xmllint (lib/tool)", 1.1, True),
    ("parse20000", "ParsingUpdateItem 20,000 items vs xmllint (lib/tool)", None, True),
    ("uninstall500", "GetAPVersionStringFromUninstallKey x200, 500 entries, vs plain readdir walk (lib/tool)", 2.0, True),
    ("loglist10000", "GetLogCount + GetLogItem x10,000 (whole listing) vs one xmllint --noout of the log (lib/tool)", 3.0, True),
    ("wine_sha256_1g", "Wine: Hash_FileSha256 (CNG) 1 GiB vs openssl dgst (tool/lib)", None, False),
    ("wine_aes", "Wine: Aes_DecryptFile (CryptoAPI) 64 MiB vs openssl enc -d (tool/lib)", None, False),
    ("wine_parse5000", "Wine: ParsingUpdateItem (MSXML) 5,000 items vs xmllint (lib/tool)", None, True),
    ("wine_unzip", "Wine: UnZipFolder through kfpcore.dll vs unzip (tool/lib)", None, False),
]
per_item = {}
for name, label, goal, lib_over_ref in rows:
    rounds = []
    for r in (1, 2, 3):
        path = os.path.join(out, f"{name}.{r}.json")
        if not os.path.exists(path):
            break
        res = {x["command"]: x for x in json.load(open(path))["results"]}
        rounds.append(res)
    if not rounds:
        continue
    ratios = []
    for res in rounds:
        lib, ref = res["lib"]["mean"], res["ref"]["mean"]
        ratios.append(lib / ref if lib_over_ref else ref / lib)
    lo, med = min(ratios), statistics.median(ratios)
    judge = ""
    if goal is not None:
        ok = (max(ratios) <= goal) if lib_over_ref else (lo >= goal)
        judge = f"  goal {'<=' if lib_over_ref else '>='} {goal}: {'met' if ok else 'MISSED'}"
    cold_lib = [res["lib"]["times"][0] * 1e3 for res in rounds]
    cold_ref = [res["ref"]["times"][0] * 1e3 for res in rounds]
    warm_lib = [res["lib"]["mean"] * 1e3 for res in rounds]
    warm_ref = [res["ref"]["mean"] * 1e3 for res in rounds]
    cpu = []
    for res in rounds:
        lib_cpu = res["lib"]["user"] + res["lib"]["system"]
        ref_cpu = res["ref"]["user"] + res["ref"]["system"]
        cpu.append(lib_cpu / ref_cpu if lib_over_ref else ref_cpu / lib_cpu)
    print(f"{label}\n  ratios {', '.join(f'{x:.2f}' for x in ratios)}; min {lo:.2f}, median {med:.2f}{judge}")
    med = []
    for res in rounds:
        lib, ref = res["lib"]["median"], res["ref"]["median"]
        med.append(lib / ref if lib_over_ref else ref / lib)
    print(f"  ratios of the rounds' median runs {', '.join(f'{x:.2f}' for x in med)}; "
          f"median {statistics.median(med):.2f}")
    print(f"  CPU time (user + system) ratios {', '.join(f'{x:.2f}' for x in cpu)}; "
          f"median {statistics.median(cpu):.2f}")
    loads = []
    for r in range(1, len(rounds) + 1):
        path = os.path.join(out, f"{name}.{r}.load")
        if os.path.exists(path):
            loads.append(open(path).read().split()[0])
    if loads:
        print(f"  load average (1 min) at the rounds: {', '.join(loads)}")
    print(f"  library: cold {statistics.median(cold_lib):.1f} ms, mean {statistics.median(warm_lib):.1f} ms; "
          f"tool: cold {statistics.median(cold_ref):.1f} ms, mean {statistics.median(warm_ref):.1f} ms "
          f"(medians over the rounds)")
    if name.startswith("parse") and not name.endswith("thread"):
        per_item[int(name[5:])] = statistics.median(warm_lib)
if len(per_item) == 3:
    # The cost of one more item between sizes: equal slopes mean linear.
    a = (per_item[5000] - per_item[1000]) * 1e3 / 4000
    b = (per_item[20000] - per_item[5000]) * 1e3 / 15000
    print(f"Parse cost per added item (whole process means): 1,000 to 5,000 items {a:.1f} us, "
          f"5,000 to 20,000 items {b:.1f} us ({b / a:.2f}x)")
PY
[ "$QUERY" = 1 ] || exit 0
python3 - "$OUT" <<'PY'
import json, os, statistics, sys
out = sys.argv[1]
floors = ["BM_Floor_openssl_enc", "BM_Floor_unzip", "BM_Floor_openssl_pkeyutl", "BM_Floor_xmllint",
          "BM_Records_memset"]
def fmt(xs, d=2): return ", ".join(f"{x:.{d}f}" for x in xs)
def judge(ratios, goal): return f"goal <= {goal}: {'met' if max(ratios) <= goal else 'MISSED'}"
for machine, goal in (("tenth", 1.1), ("all", 1.3)):
    runs = []
    for r in (1, 2, 3):
        path = os.path.join(out, f"query_{machine}.{r}.json")
        if not os.path.exists(path):
            break
        got = {x["name"].split("/")[0]: x for x in json.load(open(path))["benchmarks"]}
        for name, x in got.items():
            if x.get("error_occurred"):
                sys.exit(f"{name} ({machine}, round {r}): {x.get('error_message')}")
        runs.append(got)
    if not runs:
        continue
    q = runs[0]["BM_Query_Library"]
    print(f"GetUpgradableItems, both calls, {q['index_items']:.0f}-item index ({q['MB']:.1f} MB), "
          f"{q['devices']:.0f} present devices, {q['drivers']:.0f} applicable drivers, "
          f"{q['items']:.0f} records ({q['items'] * 77032 / 1e6:.1f} MB) returned:")
    loads = []
    for r in range(1, len(runs) + 1):
        path = os.path.join(out, f"query_{machine}.{r}.load")
        if os.path.exists(path):
            loads.append(open(path).read().split()[0])
    print(f"  load average (1 min) at the rounds: {', '.join(loads)}")
    for kind, label in (("median_ms", "warm (median call)"), ("cold_ms", "cold (first call of the process)")):
        floor = [sum(b[f][kind] for f in floors) for b in runs]
        parts = ", ".join(f"{f[9:] if f.startswith('BM_Floor') else f[3:]} "
                          f"{statistics.median(b[f][kind] for b in runs):.1f}" for f in floors)
        print(f"  {label}: floors (ms, median of rounds) {parts}; sums {fmt(floor, 1)}")
        for title, name in (("query, pre-index fetch refused", "BM_Query_Library"),
                            ("query, pre-index already fetched", "BM_Query_PreIndexFetched")):
            t = [b[name][kind] for b in runs]
            ratios = [a / f for a, f in zip(t, floor)]
            print(f"    {title}: {fmt(t, 1)} ms; ratios {fmt(ratios)}; min {min(ratios):.2f}, "
                  f"median {statistics.median(ratios):.2f}  {judge(ratios, goal)}")
        filt = [b["BM_Filter_Library"][kind] for b in runs]
        inv = [b["BM_Filter_Inventory"][kind] for b in runs]
        lint = [b["BM_Floor_xmllint"][kind] for b in runs]
        ratios = [a / x for a, x in zip(filt, lint)]
        goal_text = f"  {judge(ratios, 0.25)}" if machine == "tenth" else ""
        print(f"    filter pipeline alone vs xmllint --noout of the document: {fmt(filt, 1)} ms vs "
              f"{fmt(lint, 1)} ms; ratios {fmt(ratios)}; min {min(ratios):.2f}, "
              f"median {statistics.median(ratios):.2f}{goal_text}")
        print(f"      reading the machine alone (devices, applications, hotfixes, the lists): "
              f"{fmt(inv, 1)} ms")
PY
