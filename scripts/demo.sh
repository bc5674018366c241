#!/usr/bin/env bash
# The main job: builds the library and the host program, makes a fresh
# machine image and runs the interactive program's stand-in against it.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh >/dev/null
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo -j "$jobs" --target FleetPatch kfp_companions >/dev/null

image=$(mktemp -d /tmp/kfp-demo-XXXXXX)
trap 'rm -rf "$image"' EXIT
export KFP_MACHINE_IMAGE=$image
export KFP_EVTRACE_FILE=$image/evtrace.log
host=build/demo/bin/FleetPatch.exe

echo "machine image: $image"
echo "-- first start: the library creates its data folder"
"$host" status
echo "-- with the flag file kfpdebug the trace is on; lines reach evtrace.dll"
touch "$image/C/ProgramData/KELO/KELO Fleet Patch/kfpdebug"
"$host" status
echo "   trace lines collected:"
sed 's/^/     /' "$KFP_EVTRACE_FILE"
echo "-- a run holding the guard in another process"
"$host" hold-guard 3 &
holder=$!
sleep 1
"$host" status
wait "$holder"
echo "-- guard released"
"$host" status | grep 'run guard'
