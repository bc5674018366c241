# The demo's update server and its fresh native machine, shared by the
# scripts that run whole update cycles. Sourced; needs scripts/lib/smbios.sh.
#
#   kfp_serve WORK BIN NAME [SWITCH...]  an update server of WORK/server on
#                                        free ports; its pid in $started, its
#                                        ports in WORK/NAME.out, its request
#                                        log WORK/NAME.log
#   kfp_port WORK NAME KEY               a port of that server (http_port,
#                                        https_port)
#   kfp_native_machine IMAGE WORK BIN    a fresh KeloBook Pro 15 (BIOS
#                                        KB15.107, audio driver 6.0.8.1, KELO
#                                        Control Center 1.2, KELO Fleet Patch
#                                        3.5.0) as a machine image
kfp_serve() {
  local work=$1 bin=$2 name=$3
  shift 3
  "$bin/update-server" --root "$work/server" --port 0 --https-port 0 \
    --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
    --log "$work/$name.log" "$@" >"$work/$name.out" &
  started=$!
  for _ in $(seq 1 100); do
    grep -q '^https_port=' "$work/$name.out" 2>/dev/null && break
    sleep 0.05
  done
}

kfp_port() { sed -n "s/^$3=//p" "$1/$2.out"; }

kfp_native_machine() {
  local image=$1 work=$2 bin=$3
  local uninstall="SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
  local audio_class='{4d36e96c-e325-11ce-bfc1-08002be10318}'
  rm -rf "$image"
  mkdir -p "$image/system"
  kfp_smbios "$image/system/smbios.bin" KB15.107
  echo "6.2.9200" >"$image/system/version"
  echo "10.0.19045" >"$image/system/ntversion"
  echo "48" >"$image/system/producttype"
  cp "$work/certs/ca.pem" "$image/system/http-ca.pem"
  # The code-signing root is one of the machine's trusted roots.
  cp "$work/signing/ca.pem" "$image/system/authenticode-ca.pem"
  # The machine's command interpreter runs the packages' batch files.
  mkdir -p "$image/C/Windows/System32"
  cp "$bin/cmd.exe" "$image/C/Windows/System32/cmd.exe"
  _kfp_regsz() {  # IMAGE KEY NAME VALUE (HKLM)
    local dir="$1/registry/HKLM/${2//\\//}"
    mkdir -p "$dir"
    { printf '\x01\x00\x00\x00'; printf '%s' "$4" | iconv -f UTF-8 -t UTF-16LE; printf '\0\0'; } \
      >"$dir/=$3"
  }
  cat >"$image/system/pnp_devices.txt" <<DEVICES
[device]
InstanceId=HDAUDIO\\FUNC_01&VEN_10EC&DEV_0269\\4&2A1B3C4D&0&0001
Description=Realtek High Definition Audio
Status=0x0180200A
HardwareID=HDAUDIO\\FUNC_01&VEN_10EC&DEV_0269
Driver=$audio_class\\0000
DEVICES
  _kfp_regsz "$image" "SYSTEM\\CurrentControlSet\\Control\\Class\\$audio_class\\0000" DriverVersion 6.0.8.1
  _kfp_regsz "$image" "SYSTEM\\CurrentControlSet\\Control\\Class\\$audio_class\\0000" ProviderName Realtek
  _kfp_regsz "$image" "$uninstall\\KeloControlCenter" DisplayName "KELO Control Center"
  _kfp_regsz "$image" "$uninstall\\KeloControlCenter" DisplayVersion 1.2.0.0
  _kfp_regsz "$image" "$uninstall\\KeloFleetPatch" DisplayName "KELO Fleet Patch"
  _kfp_regsz "$image" "$uninstall\\KeloFleetPatch" DisplayVersion 3.5.0
  # The client's installer leaves the library's own key, where the run keeps
  # its flag, its progress and the BIOS records across a restart.
  mkdir -p "$image/registry/HKLM/SOFTWARE/Wow6432Node/Kelo/KELO Fleet Patch"
}
