#!/usr/bin/env bash
# Installs what is missing, builds both platforms and runs both suites:
# native under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# 32-bit Windows library under Wine, then the main job's whole update cycle
# natively and with the Windows build under Wine (scripts/demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh

echo "== native build (ASan + UBSan)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
echo "== native tests"
ctest --test-dir build/native -j "$jobs" --output-on-failure --timeout 300

echo "== win32 build and tests under Wine"
scripts/test-win32.sh

# Both cycles build in the update servers' Release tree.
echo "== the whole update cycle, native"
KFP_DEMO_BUILD_DIR=build/http-server scripts/demo.sh
echo "== the whole update cycle of the Windows build under Wine"
KFP_DEMO_BUILD_DIR=build/http-server scripts/demo.sh --wine

if [ -x scripts/fuzz-smoke.sh ]; then
  echo "== fuzz smoke runs"
  scripts/fuzz-smoke.sh
fi
echo "== all suites passed"
