#!/usr/bin/env bash
# Installs what is missing, builds both platforms and runs both suites:
# native under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# 32-bit Windows library under Wine. The main job's update cycle with the
# Windows build under Wine (scripts/demo.sh --wine) is not part of it yet:
# its resume step sometimes hangs under Wine (KFP_TEST_WINE_CYCLE=1 runs it).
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

if [ "${KFP_TEST_WINE_CYCLE:-0}" = 1 ]; then
  echo "== the whole update cycle of the Windows build under Wine"
  # The native tools come from the update servers' Release build.
  KFP_DEMO_BUILD_DIR=build/http-server scripts/demo.sh --wine
fi

if [ -x scripts/fuzz-smoke.sh ]; then
  echo "== fuzz smoke runs"
  scripts/fuzz-smoke.sh
fi
echo "== all suites passed"
