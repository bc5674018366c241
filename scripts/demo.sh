#!/usr/bin/env bash
# The main job: one whole update cycle of a KeloBook Pro 15 through the host
# programs, against the demo update tree on a local update server and a
# fresh machine.
#
#   scripts/demo.sh [--trace] [--wine]
#
#   --trace   also show the library's trace lines (kfpdebug on, collected
#             by evtrace.dll) after each step
#   --wine    the same cycle with the 32-bit Windows build under Wine, in a
#             fresh prefix (the win32 build folder: KFP_WIN32_BUILD_DIR,
#             default build/win32, built when missing)
#
# Exits non-zero when the cycle does not end with every item installed.
# KFP_DEMO_KEEP=1 keeps the machine and the server tree afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
show_trace=0
wine_mode=0
for arg in "$@"; do
  case $arg in
    --trace) show_trace=1 ;;
    --wine) wine_mode=1 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown argument $arg (try --help)" >&2; exit 2 ;;
  esac
done
jobs=$(nproc 2>/dev/null || echo 2)
started=$(date +%s)

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
note() { printf '   %s\n' "$*"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

if [ "$wine_mode" = 1 ]; then scripts/install-deps.sh >/dev/null; else scripts/install-deps.sh --native >/dev/null; fi
build=${KFP_DEMO_BUILD_DIR:-build/demo}
step "Building the library, the host programs and the tools ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target kfpcore FleetPatch PatchNotifier kfp_companions \
  kfp-publish update-server >/dev/null
tools_bin=$ROOT/$build/bin
if [ "$wine_mode" = 1 ]; then
  win32=${KFP_WIN32_BUILD_DIR:-build/win32}
  note "and the 32-bit Windows build ($win32)"
  # The test build of the library is the one that can be given the machine's
  # identity (see below); it needs the test tree configured.
  cmake -S . -B "$win32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$win32" -j "$jobs" --target kfpcore kfpcore_testing FleetPatch PatchNotifier \
    kfp_companions >/dev/null
  bin=$(cd "$win32/bin" && pwd)
else
  bin=$tools_bin
fi

image=$(mktemp -d /tmp/kfp-demo-XXXXXX)
work=$(mktemp -d /tmp/kfp-demo-tree-XXXXXX)
server_pid=
wineserver_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "$wineserver_pid" ]; then
    wineserver -k >/dev/null 2>&1 || true
    kill "$wineserver_pid" 2>/dev/null || true
    wait "$wineserver_pid" 2>/dev/null || true
  fi
  if [ -n "${KFP_DEMO_KEEP:-}" ]; then
    echo "kept: machine $image, server tree and logs $work"
  else
    rm -rf "$image" "$work"
  fi
  rm -f "$bin/kfpsettings.ini" "$bin/kfpcore.ini"
}
trap cleanup EXIT

if [ "$wine_mode" = 1 ]; then
  unset DISPLAY WAYLAND_DISPLAY http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
  # wined3d stays unloaded: the WMI provider pulls it in, and its start-up
  # takes Wine's display lock under the loader lock, which can deadlock with
  # another thread (a scheduler check beside the session read did).
  export WINEPREFIX=$image/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;wined3d="
  drive_c=$WINEPREFIX/drive_c
  data="$drive_c/ProgramData/KELO/KELO Fleet Patch"
  export KFP_EVTRACE_FILE
  KFP_EVTRACE_FILE=$(winpath "$work/trace.log")
  trace_file=$work/trace.log
  # Wine's firmware table has every SMBIOS string empty: the test build of
  # the library answers with the notebook's structures from this file
  # instead (its only difference from the shipped one).
  smbios_file=$work/notebook.smbios
  export KFP_TEST_SMBIOS
  KFP_TEST_SMBIOS=$(winpath "$smbios_file")
  library=$(winpath "$bin/kfpcore_testing.dll")
  # A step that hangs fails the cycle instead of the test command waiting.
  fleetpatch() { timeout 240 wine "$bin/FleetPatch.exe" --library "$library" "$@"; }
  notifier() { timeout 240 wine "$bin/PatchNotifier.exe" --library "$library" "$@"; }
else
  export KFP_MACHINE_IMAGE=$image
  export KFP_EVTRACE_FILE=$work/trace.log
  trace_file=$KFP_EVTRACE_FILE
  data="$image/C/ProgramData/KELO/KELO Fleet Patch"
  smbios_file=$image/system/smbios.bin
  fleetpatch() { "$bin/FleetPatch.exe" "$@"; }
  notifier() { "$bin/PatchNotifier.exe" "$@"; }
fi
trace_since() {  # shows the trace lines written by the step just run
  [ "$show_trace" = 1 ] || return 0
  if [ -s "$trace_file" ]; then
    echo "   -- trace --"
    sed 's/^/   | /' "$trace_file"
  fi
  : >"$trace_file"
}

step "Update server and the demo tree"
. scripts/lib/smbios.sh
. scripts/lib/demo-setup.sh
# The server starts first on free ports; the publishing tool then writes the
# keys, the library's settings (with those addresses) and the signed and
# enciphered tree it serves.
tools/update-server/make-test-cert.sh "$work/certs" >/dev/null 2>&1
mkdir -p "$work/server"
kfp_serve "$work" "$tools_bin" requests
server_pid=$started
http_port=$(kfp_port "$work" requests http_port)
https_port=$(kfp_port "$work" requests https_port)
# The flash tool's package carries the RomWrite.exe stand-in of the build
# that runs it, the other packages its installer stand-in, signed.
KFP_ROMWRITE="$bin/RomWrite.exe" KFP_INSTALLER="$bin/KfpInstall.exe" \
  KFP_PUBLISH="$tools_bin/kfp-publish" demo/build-tree.sh "$work" \
  --http-base "http://127.0.0.1:$http_port/" --https-base "https://localhost:$https_port/" \
  >"$work/publish.log"
cp "$work/maker/kfpsettings.ini" "$bin/kfpsettings.ini"
# The client's message texts, installed beside its programs.
cp demo/kfpcore.ini "$bin/kfpcore.ini"
note "serving $work/server on https://localhost:$https_port/ and http://127.0.0.1:$http_port/"
note "index of the KeloBook Pro 15 signed and enciphered into the Release and Debug trees"
note "step programs Authenticode-signed under a throwaway root (made for this run)"

# What the notifier decided, from its exit code (PatchNotifier.exe --help).
notifier_decision() {
  case $1 in
    0) echo "updates are offered: the notifier tells the user" ;;
    4) echo "nothing to notify: the user is not disturbed" ;;
    *) echo "the check failed" ;;
  esac
}

# The notebook's SMBIOS structures (BIOS version $1), as the kernel would
# export them.
smbios() { kfp_smbios "$smbios_file" "$1"; }
uninstall="SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
audio_class='{4d36e96c-e325-11ce-bfc1-08002be10318}'

if [ "$wine_mode" = 1 ]; then
  step "A fresh machine: a new Wine prefix, Windows 10, 64-bit"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  wine winecfg -v win10 >/dev/null 2>&1
  wineserver -w
  wineserver -f -p >/dev/null 2>&1 &
  wineserver_pid=$!
  wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
  smbios KB15.107
  regsz() { wine reg add "HKLM\\$1" /v "$2" /d "$3" /f /reg:64 >/dev/null 2>&1; }
  regsz "$uninstall\\KeloControlCenter" DisplayName "KELO Control Center"
  regsz "$uninstall\\KeloControlCenter" DisplayVersion 1.2.0.0
  regsz "$uninstall\\KeloFleetPatch" DisplayName "KELO Fleet Patch"
  regsz "$uninstall\\KeloFleetPatch" DisplayVersion 3.5.0
  # The notebook's audio device as Plug and Play records it, with the driver
  # installed for it (Wine's own devices carry no driver version).
  audio_dev='SYSTEM\\CurrentControlSet\\Enum\\HDAUDIO\\FUNC_01&VEN_10EC&DEV_0269\\4&2A1B3C4D&0&0001'
  wine reg add "HKLM\\$audio_dev" /v HardwareID /t REG_MULTI_SZ /d 'HDAUDIO\FUNC_01&VEN_10EC&DEV_0269' \
    /f /reg:64 >/dev/null 2>&1
  regsz "$audio_dev" DeviceDesc "Realtek High Definition Audio"
  regsz "$audio_dev" ClassGUID "$audio_class"
  regsz "$audio_dev" Class MEDIA
  regsz "$audio_dev" Driver "$audio_class\\0000"
  regsz "SYSTEM\\CurrentControlSet\\Control\\Class\\$audio_class\\0000" DriverVersion 6.0.8.1
  regsz "SYSTEM\\CurrentControlSet\\Control\\Class\\$audio_class\\0000" ProviderName Realtek
  # A root in the machine's trusted roots, as the maker's roots are on a real
  # machine: the LocalMachine Root store in the registry, one key per
  # certificate named by its SHA-1 thumbprint, holding the certificate as a
  # serialized property (CERT_CERT_PROP_ID 32). (The key is shared by both
  # registry views.)
  le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24)); }
  trust_root() {  # PEM
    local der thumb
    der=$(openssl x509 -in "$1" -outform DER | od -An -v -tx1 | tr -d ' \n')
    thumb=$(openssl x509 -in "$1" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
    wine reg add "HKLM\\SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\$thumb" \
      /v Blob /t REG_BINARY /d "20000000$(le32 1)$(le32 $((${#der} / 2)))$der" /f /reg:64 \
      >/dev/null 2>&1
  }
  # The code-signing root, and the update server's test CA: WinINet checks
  # the server's certificate (issued for localhost) against the same store.
  trust_root "$work/signing/ca.pem"
  trust_root "$work/certs/ca.pem"
  # The client's installer leaves the library's own key, where the run keeps
  # its flag, its progress and the BIOS records across a restart.
  wine reg add "HKLM\\SOFTWARE\\Kelo\\KELO Fleet Patch" /f /reg:32 >/dev/null 2>&1
  mkdir -p "$data"
  note "SMBIOS: Wine's strings are empty, so the test build of the library answers"
  note "  with the notebook's table (KFP_TEST_SMBIOS); otherwise the Windows build as shipped"
  note "the demo's code-signing root and the server's test CA in the prefix's LocalMachine Root store"
  note "BIOS KB15.107, audio driver 6.0.8.1 (the device recorded in the prefix's registry),"
  note "  KELO Control Center 1.2, KELO Fleet Patch 3.5.0; HTTPS to localhost"
  note "prefix: $WINEPREFIX"
  expected=5
else
  step "A fresh machine: KeloBook Pro 15 on Windows 10 Pro, 64-bit"
  kfp_native_machine "$image" "$work" "$bin"
  note "BIOS KB15.107, audio driver 6.0.8.1, KELO Control Center 1.2, KELO Fleet Patch 3.5.0"
  note "machine image: $image"
  expected=5
fi
if [ "$show_trace" = 1 ]; then
  mkdir -p "$data"
  : >"$data/kfpdebug"
fi
: >"$trace_file"

step "1. Is this one of the maker's machines?        FleetPatch.exe check"
fleetpatch check
trace_since

# The notifier's first check on a machine that has never fetched the index:
# the pre-index names a release the machine does not hold, so it queries.
step "2. The notifier's scheduled check at logon      PatchNotifier.exe"
rc=0
notifier || rc=$?
note "(exit code $rc: $(notifier_decision "$rc"))"
trace_since

step "3. What does the update server offer?          FleetPatch.exe list"
fleetpatch list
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
  note "scheduled task \"KELO Fleet Patch\" in the machine: ${task#"$image"/}"
  # Task Scheduler keeps its documents in UTF-16.
  iconv -f UTF-16 -t UTF-8 "$task" 2>/dev/null | tr -d '\r' |
    grep -o '<Command>[^<]*</Command>\|<Delay>[^<]*</Delay>' | sed 's/^/     /' || true
elif [ "$wine_mode" = 1 ]; then
  note "no task \"KELO Fleet Patch\": Wine's Task Scheduler stores no logon trigger or principal,"
  note "  so the full definition is refused there; the resume below stands in for it"
else
  note "no task \"KELO Fleet Patch\" was scheduled"
fi
if grep -q 'UEFI BIOS    : flashed' "$work/update.out"; then
  # The firmware flashed before the restart is what the machine reports now.
  smbios KB15.112
  note "the firmware flashed at the restart: SMBIOS reports BIOS KB15.112 now"
fi
note "(the program's process ends here; a new one starts after the logon)"

resumed=0
for round in 1 2 3; do
  step "6.$round After the logon: go on with the run       FleetPatch.exe resume"
  rc=0
  fleetpatch resume || rc=$?
  note "(exit code $rc)"
  trace_since
  [ "$rc" = 5 ] || break
  note "another restart"
done
resumed=$rc

step "7. The update history                          FleetPatch.exe history"
fleetpatch history | tee "$work/history.out"

# Every installed item is where its check looks: nothing is offered again.
step "8. What is offered after the cycle?            FleetPatch.exe list"
listed=0
fleetpatch list | tee "$work/list-after.out" || listed=$?
note "(exit code $listed: $([ "$listed" = 4 ] && echo "nothing to do" || echo "see FleetPatch.exe --help"))"
trace_since

# The index the machine holds is the one on the server now.
step "9. The notifier's next scheduled check          PatchNotifier.exe"
rc=0
notifier || rc=$?
note "(exit code $rc: $(notifier_decision "$rc"))"
trace_since

step "Summary"
installed=$(awk '$3 == "ok" { n++ } END { print n + 0 }' "$work/history.out")
failed=$(awk '$3 == "failed" { n++ } END { print n + 0 }' "$work/history.out")
note "installed and verified: $installed item(s); failed: $failed"
awk '$3 == "ok" { $1 = $2 = $3 = ""; sub(/^ +/, ""); print "     + " $0 }' "$work/history.out"
note "requests served: $(wc -l <"$work/requests.log"), over HTTPS: $(awk -F'\t' '$6 == "https"' "$work/requests.log" | wc -l)"
note "the whole cycle took $(( $(date +%s) - started )) s$([ "$wine_mode" = 1 ] && echo ' (under Wine)')"
[ "$show_trace" = 1 ] || note "(run with --trace to see the library's trace lines after each step)"
if [ "$resumed" != 0 ] || [ "$failed" != 0 ] || [ "$installed" -lt "$expected" ]; then
  note "the cycle did not complete: expected $expected verified item(s) and a last resume with exit code 0"
  exit 1
fi
if [ "$listed" != 4 ]; then
  note "an installed item is offered again: \`list\` after the cycle exited $listed, not 4 (nothing to do)"
  exit 1
fi
