#!/usr/bin/env bash
# The main job: one whole update cycle of a KeloBook Pro 15 through the host
# programs, against the demo update tree on a local update server and a
# fresh machine image.
#
#   scripts/demo.sh [--trace]
#
#   --trace   also show the library's trace lines (kfpdebug on, collected
#             by evtrace.dll) after each step
#
# KFP_DEMO_KEEP=1 keeps the machine image and the server tree afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
show_trace=0
for arg in "$@"; do
  case $arg in
    --trace) show_trace=1 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown argument $arg (try --help)" >&2; exit 2 ;;
  esac
done
jobs=$(nproc 2>/dev/null || echo 2)
started=$(date +%s)

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
note() { printf '   %s\n' "$*"; }

scripts/install-deps.sh >/dev/null
build=${KFP_DEMO_BUILD_DIR:-build/demo}
step "Building the library, the host programs and the tools ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target kfpcore FleetPatch PatchNotifier kfp_companions \
  kfp-publish update-server >/dev/null
bin=$build/bin

image=$(mktemp -d /tmp/kfp-demo-XXXXXX)
work=$(mktemp -d /tmp/kfp-demo-tree-XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "${KFP_DEMO_KEEP:-}" ]; then
    echo "kept: machine image $image, server tree and logs $work"
  else
    rm -rf "$image" "$work"
  fi
  rm -f "$bin/kfpsettings.ini" "$bin/kfpcore.ini"
}
trap cleanup EXIT
export KFP_MACHINE_IMAGE=$image
export KFP_EVTRACE_FILE=$work/trace.log
data="$image/C/ProgramData/KELO/KELO Fleet Patch"

fleetpatch() { "$bin/FleetPatch.exe" "$@"; }
trace_since() {  # shows the trace lines written by the step just run
  [ "$show_trace" = 1 ] || return 0
  if [ -s "$KFP_EVTRACE_FILE" ]; then
    echo "   -- trace --"
    sed 's/^/   | /' "$KFP_EVTRACE_FILE"
  fi
  : >"$KFP_EVTRACE_FILE"
}

step "Update server and the demo tree"
# The server starts first on free ports; the publishing tool then writes the
# keys, the library's settings (with those addresses) and the signed and
# enciphered tree it serves.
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
KFP_PUBLISH="$bin/kfp-publish" demo/build-tree.sh "$work" \
  --http-base "http://127.0.0.1:$http_port/" --https-base "https://localhost:$https_port/" \
  >"$work/publish.log"
cp "$work/maker/kfpsettings.ini" "$bin/kfpsettings.ini"
# The client's message texts, installed beside its programs.
cp demo/kfpcore.ini "$bin/kfpcore.ini"
note "serving $work/server on https://localhost:$https_port/ (and http on $http_port)"
note "index of the KeloBook Pro 15 signed and enciphered into the Release and Debug trees"

step "A fresh machine: KeloBook Pro 15 on Windows 10 Pro, 64-bit"
mkdir -p "$image/system"
str() { printf '%s\0' "$@"; }
zeros() { head -c "$1" /dev/zero; }
# The SMBIOS structures as the kernel would export them: BIOS (version $1),
# system, board, enclosure (0x0A notebook) and the end marker.
smbios() {
  {
    printf '\x00\x18\x00\x00\x01\x02'; zeros 18; str "KELO" "$1"; printf '\0'
    printf '\x01\x1b\x01\x00\x01\x02\x00\x03'; zeros 19
    str "KELO Computer Inc." "KeloBook Pro 15" "KB15-0042"; printf '\0'
    printf '\x02\x0f\x02\x00\x01\x02\x00\x03'; zeros 7
    str "KELO Computer Inc." "KB15-MB" "MB-0042"; printf '\0'
    printf '\x03\x15\x03\x00\x00\x0a'; zeros 15; printf '\0\0'
    printf '\x7f\x04\x04\x00\0\0'
  } >"$image/system/smbios.bin"
}
smbios KB15.107
echo "6.2.9200" >"$image/system/version"
echo "10.0.19045" >"$image/system/ntversion"
echo "48" >"$image/system/producttype"
cp "$work/certs/ca.pem" "$image/system/http-ca.pem"
# The machine's command interpreter runs the packages' batch files.
mkdir -p "$image/C/Windows/System32"
cp "$bin/cmd.exe" "$image/C/Windows/System32/cmd.exe"
regsz() {  # KEY NAME VALUE (HKLM)
  local dir="$image/registry/HKLM/${1//\\//}"
  mkdir -p "$dir"
  { printf '\x01\x00\x00\x00'; printf '%s' "$3" | iconv -f UTF-8 -t UTF-16LE; printf '\0\0'; } \
    >"$dir/=$2"
}
audio_class='{4d36e96c-e325-11ce-bfc1-08002be10318}'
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
uninstall="SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
regsz "$uninstall\\KeloControlCenter" DisplayName "KELO Control Center"
regsz "$uninstall\\KeloControlCenter" DisplayVersion 1.2.0.0
regsz "$uninstall\\KeloFleetPatch" DisplayName "KELO Fleet Patch"
regsz "$uninstall\\KeloFleetPatch" DisplayVersion 3.5.0
note "BIOS KB15.107, audio driver 6.0.8.1, KELO Control Center 1.2, KELO Fleet Patch 3.5.0"
note "machine image: $image"
if [ "$show_trace" = 1 ]; then
  mkdir -p "$data"
  : >"$data/kfpdebug"
fi
: >"$KFP_EVTRACE_FILE"

step "1. Is this one of the maker's machines?        FleetPatch.exe check"
fleetpatch check
trace_since

step "2. What does the update server offer?          FleetPatch.exe list"
fleetpatch list
trace_since

step "3. The notifier's scheduled check              PatchNotifier.exe"
"$bin/PatchNotifier.exe" || note "(exit code $?)"
trace_since

step "4. Install everything offered                  FleetPatch.exe update"
rc=0
fleetpatch update | tee "$work/update.out" || rc=${PIPESTATUS[0]}
note "(exit code $rc: see FleetPatch.exe --help)"
trace_since

step "5. The machine restarts"
if [ -f "$data/process.xml" ]; then
  note "the interrupted run is saved: $(basename "$data")/process.xml ($(wc -c <"$data/process.xml") bytes)"
fi
task=$(find "$image" -path '*Tasks*' -iname 'KELO Fleet Patch*' 2>/dev/null | head -1)
if [ -n "$task" ]; then
  note "scheduled task \"KELO Fleet Patch\" in the image: ${task#"$image"/}"
  # Task Scheduler keeps its documents in UTF-16.
  iconv -f UTF-16 -t UTF-8 "$task" | tr -d '\r' |
    grep -o '<Command>[^<]*</Command>\|<Delay>[^<]*</Delay>\|<UserId>[^<]*</UserId>' |
    sed 's/^/     /' || true
else
  note "no task \"KELO Fleet Patch\" was scheduled"
fi
if grep -q 'UEFI BIOS    : flashed' "$work/update.out"; then
  # The firmware flashed before the restart is what the machine reports now.
  smbios KB15.112
  note "the firmware flashed at the restart: SMBIOS reports BIOS KB15.112 now"
fi
note "(the program's process ends here; a new one starts after the logon)"

step "6. After the logon: go on with the run         FleetPatch.exe resume"
rc=0
fleetpatch resume || rc=$?
note "(exit code $rc)"
trace_since
if [ "$rc" = 5 ]; then
  step "6b. Another restart, and resume again"
  rc=0
  fleetpatch resume || rc=$?
  note "(exit code $rc)"
  trace_since
fi

step "7. The update history                          FleetPatch.exe history"
fleetpatch history

step "Summary"
fleetpatch --json history >"$work/history.json"
installed=$(fleetpatch history | awk '$3 == "ok" { n++ } END { print n + 0 }')
failed=$(fleetpatch history | awk '$3 == "failed" { n++ } END { print n + 0 }')
note "installed and verified: $installed item(s); failed: $failed"
fleetpatch history | awk '$3 == "ok" { $1 = $2 = $3 = ""; sub(/^ +/, ""); print "     + " $0 }'
note "requests served: $(wc -l <"$work/requests.log")"
note "the whole cycle took $(( $(date +%s) - started )) s"
[ "$show_trace" = 1 ] || note "(run with --trace to see the library's trace lines after each step)"
