#!/usr/bin/env bash
# A long fuzzing campaign, not part of the test command: builds the targets
# as scripts/fuzz-smoke.sh does, runs each for a given time on one core of
# its own (as many at once as cores are given), merges what each found back
# into its corpus in fuzz/corpus/<target>/, and prints a table of
# executions, speed, coverage and findings per target.
#
#   scripts/fuzz-long.sh [-t SECONDS per target, default 3600]
#                        [-j CORES, default nproc - 1] [target ...]
#
# Each target runs in build/fuzz/fuzz-long/<target>/ (its log, new inputs,
# and the reproducer of any finding: crash-*, leak-*, timeout-*, oom-*).
# The table is also written to build/fuzz/fuzz-long/table.md; commit the
# merged corpora and paste the table into the README's fuzzing section.
# KFP_FUZZ_BUILD_DIR overrides the build folder. Exits non-zero when a
# target had a finding.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KFP_FUZZ_BUILD_DIR:-$ROOT/build/fuzz}"
SECONDS_PER_TARGET=3600
CORES=$(( $(nproc 2>/dev/null || echo 2) - 1 ))
while getopts "t:j:" opt; do
  case "$opt" in
    t) SECONDS_PER_TARGET=$OPTARG ;;
    j) CORES=$OPTARG ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ "$CORES" -ge 1 ] || CORES=1
ONLY=("$@")

# shellcheck source=scripts/fuzz-common.sh
. "$ROOT/scripts/fuzz-common.sh"
fuzz_build "$BUILD"

OUT="$BUILD/fuzz-long"
mkdir -p "$OUT"
names=()
for src in "$ROOT"/fuzz/*_fuzz.cc; do
  name="$(basename "$src" .cc)"
  if [ ${#ONLY[@]} -gt 0 ] && [[ ! " ${ONLY[*]} " == *" $name "* ]]; then continue; fi
  names+=("$name")
done

run_one() {
  local name=$1 exe work seeds flags
  exe="$(fuzz_exe "$BUILD" "$name")"
  work="$OUT/$name"
  seeds="$ROOT/fuzz/corpus/$name"
  rm -rf "$work" && mkdir -p "$work/corpus" "$work/made-seeds" "$seeds"
  flags="$(fuzz_flags "$ROOT" "$name")"
  fuzz_made_seeds "$ROOT" "$BUILD" "$name" "$work" "$work/made-seeds"
  local started=$SECONDS
  # shellcheck disable=SC2086
  (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$exe" $flags -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
    -artifact_prefix="$work/" corpus "$seeds" "$work/made-seeds" >"$work/log.txt" 2>&1) || true
  echo $((SECONDS - started)) >"$work/seconds"
  # The corpus, minimised over what was kept and what was found.
  rm -rf "$work/merged" && mkdir -p "$work/merged"
  # shellcheck disable=SC2086
  if (cd "$work" && "$exe" $flags -merge=1 merged "$seeds" corpus >"$work/merge.txt" 2>&1); then
    rm -rf "$seeds" && mv "$work/merged" "$seeds"
  fi
}

echo "fuzz-long: ${#names[@]} targets, ${SECONDS_PER_TARGET}s each, $CORES at once"
running=0
for name in "${names[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$CORES" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

table="$OUT/table.md"
{
  echo "| Target | Executions | Executions/s | Coverage | Features | Corpus | Findings |"
  echo "|---|---:|---:|---:|---:|---:|---|"
  for name in "${names[@]}"; do
    work="$OUT/$name"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt" | tail -1)
    secs=$(cat "$work/seconds" 2>/dev/null || echo 0)
    last=$(grep -E '#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE)' "$work/log.txt" | tail -1 || true)
    cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    files=$(find "$ROOT/fuzz/corpus/$name" -type f | wc -l)
    found=$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    rate=0
    [ "${secs:-0}" -gt 0 ] && rate=$(( ${execs:-0} / secs ))
    findings="none"
    [ "$found" -gt 0 ] && findings="$found (see build/fuzz/fuzz-long/$name)"
    echo "| \`$name\` | ${execs:-0} | $rate | ${cov:-?} | ${ft:-?} | $files | $findings |"
  done
} >"$table"
cat "$table"
echo "fuzz-long: load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if grep -q '(see build' "$table"; then exit 1; fi
