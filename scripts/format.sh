#!/usr/bin/env bash
# Formats the tree's C and C++ sources with clang-format and the rules of
# .clang-format; with --check, lists the files that differ and exits 1.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format: clang-format is missing" >&2; exit 2; }
mapfile -t files < <(git ls-files '*.cc' '*.h' '*.c' | grep -v '^fuzz/corpus/')
if [ "${1:-}" = --check ]; then
  status=0
  for f in "${files[@]}"; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then echo "$f"; status=1; fi
  done
  exit $status
fi
clang-format --style=file -i "${files[@]}"
