#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) into build/fuzz and runs each one briefly.
#
#   scripts/fuzz-smoke.sh [seconds per target, default 20]
#
# KFP_FUZZ_BUILD_DIR overrides the build folder. Exits non-zero when the
# build fails or a target finds a crash (its reproducer stays in the
# target's folder under the build folder).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KFP_FUZZ_BUILD_DIR:-$ROOT/build/fuzz}"
SECONDS_PER_TARGET="${1:-20}"

for tool in cmake ninja clang clang++; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "fuzz-smoke: $tool is missing; run scripts/install-deps.sh" >&2
    exit 2
  fi
done

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKFP_SANITIZE=ON -DKFP_BUILD_FUZZ=ON -DKFP_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target kfp_fuzz kfp-publish

status=0
for src in "$ROOT"/fuzz/*_fuzz.cc; do
  name="$(basename "$src" .cc)"
  exe="$BUILD/bin/$name"
  [ -x "$exe" ] || exe="$BUILD/fuzz/$name"
  work="$BUILD/fuzz-run/$name"
  mkdir -p "$work/corpus"
  # Seeds made at run time (fuzz/seeds/<first word of the name>.sh), e.g.
  # programs signed with a throwaway CA.
  seeds="$ROOT/fuzz/seeds/${name%%_*}.sh"
  if [ -x "$seeds" ]; then
    "$seeds" "$name" "$work" "$work/corpus" "$BUILD"
  fi
  echo "fuzz-smoke: $name for ${SECONDS_PER_TARGET}s"
  if ! (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$exe" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
        corpus >"$work/log.txt" 2>&1); then
    echo "fuzz-smoke: $name FAILED; see $work/log.txt" >&2
    tail -n 40 "$work/log.txt" >&2
    status=1
  else
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$work/log.txt" | sed "s/^/  $name /" || true
  fi
done
exit $status
