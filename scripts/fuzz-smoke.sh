#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) into build/fuzz and runs each one briefly,
# starting from its corpus kept in the repository (fuzz/corpus/<target>/).
#
#   scripts/fuzz-smoke.sh [seconds per target, default 20] [target ...]
#
# New inputs land in build/fuzz/fuzz-run/<target>/corpus; the repository's
# corpus is only read. With KFP_FUZZ_MERGE=1 each target's corpus is then
# minimised (libFuzzer -merge=1) over both folders and written back to
# fuzz/corpus/<target>/, so that the next runs start from there.
#
# Long campaigns: scripts/fuzz-long.sh. KFP_FUZZ_BUILD_DIR overrides the
# build folder. Exits non-zero when the
# build fails or a target finds a crash (its reproducer stays in the
# target's folder under the build folder).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KFP_FUZZ_BUILD_DIR:-$ROOT/build/fuzz}"
SECONDS_PER_TARGET="${1:-20}"
shift || true
ONLY=("$@")

# shellcheck source=scripts/fuzz-common.sh
. "$ROOT/scripts/fuzz-common.sh"
fuzz_build "$BUILD"

status=0
for src in "$ROOT"/fuzz/*_fuzz.cc; do
  name="$(basename "$src" .cc)"
  if [ ${#ONLY[@]} -gt 0 ] && [[ ! " ${ONLY[*]} " == *" $name "* ]]; then continue; fi
  exe="$(fuzz_exe "$BUILD" "$name")"
  work="$BUILD/fuzz-run/$name"
  seeds="$ROOT/fuzz/corpus/$name"
  mkdir -p "$work/corpus" "$seeds"
  flags="$(fuzz_flags "$ROOT" "$name")"
  made="$work/made-seeds"
  fuzz_made_seeds "$ROOT" "$BUILD" "$name" "$work" "$made"
  echo "fuzz-smoke: $name for ${SECONDS_PER_TARGET}s"
  # shellcheck disable=SC2086
  if ! (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$exe" $flags -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
        corpus "$seeds" "$made" >"$work/log.txt" 2>&1); then
    echo "fuzz-smoke: $name FAILED; see $work/log.txt" >&2
    tail -n 40 "$work/log.txt" >&2
    status=1
    continue
  fi
  grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$work/log.txt" | sed "s/^/  $name /" || true
  if [ "${KFP_FUZZ_MERGE:-0}" = 1 ]; then
    rm -rf "$work/merged" && mkdir -p "$work/merged"
    # shellcheck disable=SC2086
    (cd "$work" && "$exe" $flags -merge=1 merged "$seeds" corpus >"$work/merge.txt" 2>&1)
    rm -rf "$seeds" && mv "$work/merged" "$seeds"
    echo "  $name corpus: $(find "$seeds" -type f | wc -l) files, $(du -sh --apparent-size "$seeds" | cut -f1)"
  fi
done
exit $status
