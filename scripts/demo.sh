#!/usr/bin/env bash
# The main job: builds the library and the host program, makes a fresh
# machine image and runs the interactive program's stand-in against it.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh >/dev/null
build=${KFP_DEMO_BUILD_DIR:-build/demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target FleetPatch kfp_companions kfp-publish update-server \
  >/dev/null

image=$(mktemp -d /tmp/kfp-demo-XXXXXX)
work=$(mktemp -d /tmp/kfp-demo-tree-XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$image" "$work"
}
trap cleanup EXIT
export KFP_MACHINE_IMAGE=$image
export KFP_EVTRACE_FILE=$image/evtrace.log
host="$build"/bin/FleetPatch.exe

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
notebook() {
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
  rm -f "$image/system/32bit"
}
notebook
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

echo "-- the KeloBook Pro 15's index from the update server"
# The server starts first on free ports; the publishing tool then writes the
# keys, the library's settings (with those addresses) and the signed and
# enciphered tree it serves.
tools/update-server/make-test-cert.sh "$work/certs" >/dev/null 2>&1
mkdir -p "$work/server"
"$build"/bin/update-server --root "$work/server" --port 0 --https-port 0 \
  --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
  --log "$work/requests.log" >"$work/server.out" &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q '^https_port=' "$work/server.out" 2>/dev/null && break
  sleep 0.05
done
http_port=$(sed -n 's/^http_port=//p' "$work/server.out")
https_port=$(sed -n 's/^https_port=//p' "$work/server.out")
KFP_PUBLISH="$build"/bin/kfp-publish demo/build-tree.sh "$work" \
  --http-base "http://127.0.0.1:$http_port/" --https-base "https://localhost:$https_port/" |
  sed 's/^/   /'
# The settings go beside the library; the machine trusts the server's CA.
cp "$work/maker/kfpsettings.ini" "$build"/bin/kfpsettings.ini
cp "$work/certs/ca.pem" "$image/system/http-ca.pem"

# The notebook again, with its audio device (an older driver installed) and
# two of the maker's applications.
notebook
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
regsz "$uninstall\\KeloFleetPatch" DisplayVersion 3.4.8
# The flash tool as its package installs it: the stand-in RomWrite.exe in
# its folder, found through App Paths.
romwrite="$image/C/Program Files/KELO/RomWrite"
mkdir -p "$romwrite"
cp "$build"/bin/RomWrite.exe "$romwrite/"
regsz "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\RomWrite.exe" Path \
  'C:\Program Files\KELO\RomWrite'
: >"$KFP_EVTRACE_FILE"
echo "   release tree over HTTPS:"
"$host" list | sed 's/^/     /'
echo "   the same from the debug tree, forced:"
"$host" list debug force | sed 's/^/     /'
echo "   served:"
cut -f1-4 "$work/requests.log" | sed 's/^/     /'
echo "   trace of the retrieval:"
grep -E 'Download encrypted file|Index verfify success|After parsing index file|Remove - |Reserve - |Index file check passed' \
  "$KFP_EVTRACE_FILE" | sort -u | sed 's/^/     /'

echo "-- a BIOS flash staged before a restart, judged by the next start"
# What a successful flash of BIOS 107 on a KB15.105 machine records; the
# notebook now reports KB15.107, so the check finds the flash took effect.
regsz "SOFTWARE\\Wow6432Node\\Kelo\\KELO Fleet Patch" BIOS '105%107'
: >"$KFP_EVTRACE_FILE"
"$host" check >/dev/null
grep -E 'BIOS update, |BIOS compare, ' "$KFP_EVTRACE_FILE" | sed 's/^/     /'
if [ -e "$image/registry/HKLM/SOFTWARE/Wow6432Node/Kelo/KELO Fleet Patch/=BIOS" ]; then
  echo "   (the record is still there)"
else
  echo "   (judged once: the record is gone)"
fi
