#!/usr/bin/env bash
# Two `FleetPatch.exe update` started at the same moment, round after round,
# each round on a fresh machine (native build, machine image) against the
# demo update tree on a local update server.
#
#   scripts/concurrent-updates.sh [ROUNDS]      (default 20)
#
# Every round must end with exactly one update running to its result and
# the other refused as busy (exit 7), no "disk full" answer (0x70001011)
# and no failed history entry. Prints one line per round and a summary;
# exits non-zero when a round did not end so.
# The build folder is KFP_DEMO_BUILD_DIR (default build/demo).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
rounds=${1:-20}
case $rounds in ''|*[!0-9]*) echo "concurrent-updates.sh: ROUNDS is a number" >&2; exit 2 ;; esac

scripts/install-deps.sh --native >/dev/null
build=${KFP_DEMO_BUILD_DIR:-build/demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 6 --target kfpcore FleetPatch kfp_companions kfp-publish update-server \
  >/dev/null
bin=$ROOT/$build/bin

work=$(mktemp -d /tmp/kfp-concurrent-XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  rm -f "$bin/kfpsettings.ini" "$bin/kfpcore.ini"
}
trap cleanup EXIT

tools/update-server/make-test-cert.sh "$work/certs" >/dev/null 2>&1
mkdir -p "$work/server"
"$bin/update-server" --root "$work/server" --port 0 --https-port 0 \
  --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
  --log "$work/requests.log" >"$work/server.out" &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q '^https_port=' "$work/server.out" 2>/dev/null && break
  sleep 0.05
done
http_port=$(sed -n 's/^http_port=//p' "$work/server.out")
https_port=$(sed -n 's/^https_port=//p' "$work/server.out")
KFP_ROMWRITE="$bin/RomWrite.exe" KFP_INSTALLER="$bin/KfpInstall.exe" \
  KFP_PUBLISH="$bin/kfp-publish" demo/build-tree.sh "$work" \
  --http-base "http://127.0.0.1:$http_port/" --https-base "https://localhost:$https_port/" \
  >"$work/publish.log"
cp "$work/maker/kfpsettings.ini" "$bin/kfpsettings.ini"
cp demo/kfpcore.ini "$bin/kfpcore.ini"

str() { printf '%s\0' "$@"; }
zeros() { head -c "$1" /dev/zero; }
uninstall="SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
audio_class='{4d36e96c-e325-11ce-bfc1-08002be10318}'

# A fresh KeloBook Pro 15 as scripts/demo.sh sets it up.
fresh_machine() {
  local image=$1
  rm -rf "$image"
  mkdir -p "$image/system" "$image/C/Windows/System32"
  {
    printf '\x00\x18\x00\x00\x01\x02'; zeros 18; str "KELO" "KB15.107"; printf '\0'
    printf '\x01\x1b\x01\x00\x01\x02\x00\x03'; zeros 19
    str "KELO Computer Inc." "KeloBook Pro 15" "KB15-0042"; printf '\0'
    printf '\x02\x0f\x02\x00\x01\x02\x00\x03'; zeros 7
    str "KELO Computer Inc." "KB15-MB" "MB-0042"; printf '\0'
    printf '\x03\x15\x03\x00\x00\x0a'; zeros 15; printf '\0\0'
    printf '\x7f\x04\x04\x00\0\0'
  } >"$image/system/smbios.bin"
  echo "6.2.9200" >"$image/system/version"
  echo "10.0.19045" >"$image/system/ntversion"
  echo "48" >"$image/system/producttype"
  cp "$work/certs/ca.pem" "$image/system/http-ca.pem"
  cp "$work/signing/ca.pem" "$image/system/authenticode-ca.pem"
  cp "$bin/cmd.exe" "$image/C/Windows/System32/cmd.exe"
  regsz() {
    local dir="$image/registry/HKLM/${1//\\//}"
    mkdir -p "$dir"
    { printf '\x01\x00\x00\x00'; printf '%s' "$3" | iconv -f UTF-8 -t UTF-16LE; printf '\0\0'; } \
      >"$dir/=$2"
  }
  cat >"$image/system/pnp_devices.txt" <<DEVICES
[device]
InstanceId=HDAUDIO\\FUNC_01&VEN_10EC&DEV_0269\\4&2A1B3C4D&0&0001
Description=Realtek High Definition Audio
Status=0x0180200A
HardwareID=HDAUDIO\\FUNC_01&VEN_10EC&DEV_0269
Driver=$audio_class\\0000
DEVICES
  regsz "SYSTEM\\CurrentControlSet\\Control\\Class\\$audio_class\\0000" DriverVersion 6.0.8.1
  regsz "SYSTEM\\CurrentControlSet\\Control\\Class\\$audio_class\\0000" ProviderName Realtek
  regsz "$uninstall\\KeloControlCenter" DisplayName "KELO Control Center"
  regsz "$uninstall\\KeloControlCenter" DisplayVersion 1.2.0.0
  regsz "$uninstall\\KeloFleetPatch" DisplayName "KELO Fleet Patch"
  regsz "$uninstall\\KeloFleetPatch" DisplayVersion 3.5.0
  mkdir -p "$image/registry/HKLM/SOFTWARE/Wow6432Node/Kelo/KELO Fleet Patch"
}

good=0
for round in $(seq 1 "$rounds"); do
  image=$work/machine
  fresh_machine "$image"
  export KFP_MACHINE_IMAGE=$image
  # Both start when the file appears.
  go=$work/go.$round
  pids=()
  for who in a b; do
    (
      while [ ! -e "$go" ]; do sleep 0.001; done
      rc=0
      timeout 240 "$bin/FleetPatch.exe" --json update >"$work/$who.out" 2>"$work/$who.err" || rc=$?
      echo "$rc" >"$work/$who.rc"
    ) &
    pids+=($!)
  done
  sleep 0.2
  : >"$go"
  wait "${pids[@]}"
  rc_a=$(cat "$work/a.rc") rc_b=$(cat "$work/b.rc")
  timeout 60 "$bin/FleetPatch.exe" history >"$work/history.out" 2>&1 || true
  failed=$(awk '$3 == "failed" { n++ } END { print n + 0 }' "$work/history.out")
  entries=$(awk '$3 == "ok" || $3 == "failed" { n++ } END { print n + 0 }' "$work/history.out")
  disk_full=$(cat "$work/a.out" "$work/b.out" | grep -c '1879052305\|0x70001011' || true)
  busy=0 ran=0
  for rc in "$rc_a" "$rc_b"; do
    if [ "$rc" = 7 ]; then busy=$((busy + 1)); elif [ "$rc" = 0 ] || [ "$rc" = 5 ]; then ran=$((ran + 1)); fi
  done
  verdict=bad
  if [ "$busy" = 1 ] && [ "$ran" = 1 ] && [ "$disk_full" = 0 ] && [ "$failed" = 0 ]; then
    verdict=ok
    good=$((good + 1))
  fi
  printf 'round %2d: exits %s and %s, history %d entries (%d failed), disk-full answers %d: %s\n' \
    "$round" "$rc_a" "$rc_b" "$entries" "$failed" "$disk_full" "$verdict"
  if [ "$verdict" = bad ] && [ -n "${KFP_CONCURRENT_KEEP:-}" ]; then
    cp -r "$work" "$work.round$round"
    echo "  kept: $work.round$round"
  fi
done
echo "$good of $rounds rounds: one run to its result, the other refused as busy"
[ "$good" = "$rounds" ]
