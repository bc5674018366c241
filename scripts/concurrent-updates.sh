#!/usr/bin/env bash
# Two `FleetPatch.exe update` started at the same moment, round after round,
# each round on a fresh machine (native build, machine image) against the
# demo update tree on a local update server; then one whole update cycle
# from a slow server with other programs beside it.
#
#   scripts/concurrent-updates.sh [ROUNDS]      (default 20)
#
# Every round must end with exactly one update running to its result and
# the other refused as busy (exit 7), no "disk full" answer (0x70001011)
# and no failed history entry. In the slow cycle `history`, `check` and a
# second `update` (refused, exit 7) run while the update downloads, and the
# update with its resumes must still install and verify every item.
# Prints one line per round and a summary; exits non-zero when a round or
# the cycle did not end so.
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
slow_pid=
cleanup() {
  for pid in $server_pid $slow_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  rm -f "$bin/kfpsettings.ini" "$bin/kfpcore.ini"
}
trap cleanup EXIT

tools/update-server/make-test-cert.sh "$work/certs" >/dev/null 2>&1
mkdir -p "$work/server"
. scripts/lib/smbios.sh
. scripts/lib/demo-setup.sh
serve() { kfp_serve "$work" "$bin" "$@"; }
port() { kfp_port "$work" "$1" "$2"; }
serve requests
server_pid=$started
http_port=$(port requests http_port)
https_port=$(port requests https_port)
KFP_ROMWRITE="$bin/RomWrite.exe" KFP_INSTALLER="$bin/KfpInstall.exe" \
  KFP_PUBLISH="$bin/kfp-publish" demo/build-tree.sh "$work" \
  --http-base "http://127.0.0.1:$http_port/" --https-base "https://localhost:$https_port/" \
  >"$work/publish.log"
cp "$work/maker/kfpsettings.ini" "$bin/kfpsettings.ini"
cp demo/kfpcore.ini "$bin/kfpcore.ini"

smbios() { kfp_smbios "$1/system/smbios.bin" "$2"; }
fresh_machine() { kfp_native_machine "$1" "$work" "$bin"; }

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

# ---- one cycle from a slow server, other programs beside it --------------
serve slow --stall 1
slow_pid=$started
sed -e "s#127.0.0.1:$http_port/#127.0.0.1:$(port slow http_port)/#" \
  -e "s#localhost:$https_port/#localhost:$(port slow https_port)/#" \
  "$work/maker/kfpsettings.ini" >"$bin/kfpsettings.ini"
image=$work/machine
fresh_machine "$image"
export KFP_MACHINE_IMAGE=$image
timeout 600 "$bin/FleetPatch.exe" update >"$work/run.out" 2>&1 &
run_pid=$!
beside=0 beside_bad=0
for _ in 1 2 3; do
  sleep 1
  kill -0 "$run_pid" 2>/dev/null || break
  for cmd in history check update; do
    # history: 4 while the log is still empty
    case $cmd in history) want="0 4" ;; check) want=0 ;; update) want=7 ;; esac
    rc=0
    timeout 120 "$bin/FleetPatch.exe" "$cmd" >"$work/beside.out" 2>&1 || rc=$?
    beside=$((beside + 1))
    if [[ " $want " != *" $rc "* ]]; then
      beside_bad=$((beside_bad + 1))
      echo "beside the run: $cmd exited $rc, not $want"
    fi
  done
done
rc=0
wait "$run_pid" || rc=$?
echo "slow cycle: update exited $rc with $beside other programs beside it ($beside_bad unexpected)"
grep -q 'UEFI BIOS    : flashed' "$work/run.out" && smbios "$image" KB15.112
for _ in 1 2 3; do
  [ "$rc" = 5 ] || break
  rc=0
  timeout 600 "$bin/FleetPatch.exe" resume >/dev/null 2>&1 || rc=$?
  echo "slow cycle: resume exited $rc"
done
timeout 60 "$bin/FleetPatch.exe" history >"$work/history.out" 2>&1 || true
installed=$(awk '$3 == "ok" { n++ } END { print n + 0 }' "$work/history.out")
failed=$(awk '$3 == "failed" { n++ } END { print n + 0 }' "$work/history.out")
echo "slow cycle: $installed item(s) installed and verified, $failed failed"
[ "$good" = "$rounds" ] && [ "$beside_bad" = 0 ] && [ "$beside" -gt 0 ] && [ "$rc" = 0 ] &&
  [ "$failed" = 0 ] && [ "$installed" -ge 5 ]
