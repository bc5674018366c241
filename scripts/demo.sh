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

echo "-- the support check against a maker notebook"
export KFP_TILEPROBE_FILE=$image/tileprobe.log
# The SMBIOS structures as the kernel would export them: BIOS, system,
# board, enclosure (0x0A notebook) and the end marker.
str() { printf '%s\0' "$@"; }
zeros() { head -c "$1" /dev/zero; }
mkdir -p "$image/system"
{
  printf '\x00\x18\x00\x00\x01\x02'; zeros 18; str "KELO" "KB15.107"; printf '\0'
  printf '\x01\x1b\x01\x00\x01\x02\x00\x03'; zeros 19
  str "KELO Computer Inc." "KeloBook Pro 15" "KB15-0042"; printf '\0'
  printf '\x02\x0f\x02\x00\x01\x02\x00\x03'; zeros 7
  str "KELO Computer Inc." "KB15-MB" "MB-0042"; printf '\0'
  printf '\x03\x15\x03\x00\x00\x0a'; zeros 15; printf '\0\0'
  printf '\x7f\x04\x04\x00\0\0'
} > "$image/system/smbios.bin"
# Windows 10 Pro, 64-bit: a program without a manifest sees 6.2 from the
# classic version query and 10.0 from the true one.
echo "6.2.9200" > "$image/system/version"
echo "10.0.19045" > "$image/system/ntversion"
echo "48" > "$image/system/producttype"
: > "$KFP_EVTRACE_FILE"
"$host" check
echo "   trace of the check:"
grep -E 'Model :|Manufacturer :|support flag|IsSupported|CheckMetro' "$KFP_EVTRACE_FILE" | sed 's/^/     /'
echo "   (the classic version query says 6.2, so tileprobe.dll was called:" \
  "$(wc -l < "$KFP_TILEPROBE_FILE" 2>/dev/null || echo 0) time)"
echo "-- the same notebook on Windows 8.1, 32-bit"
echo "6.3.9600" > "$image/system/ntversion"
touch "$image/system/32bit"
"$host" check
echo "-- a machine of another maker"
{
  printf '\x01\x1b\x00\x00\x01\x02\x00\x00'; zeros 19; str "Other Systems" "Desk 1"; printf '\0'
  printf '\x7f\x04\x01\x00\0\0'
} > "$image/system/smbios.bin"
"$host" check || echo "   (exit code $?: not supported)"
