#!/usr/bin/env bash
# Makes a fresh machine image (docs/machine-image.md) of a maker's notebook
# on Windows 10, 64-bit, for the Linux build of the library: what a maker
# needs to try a published tree with FleetPatch.exe before any real machine
# sees it. Point KFP_MACHINE_IMAGE at it.
#
#   scripts/trial-machine.sh IMAGE_DIR BIN_DIR [--model M] [--board B]
#                            [--bios V] [--https-ca PEM]
#
# BIN_DIR is the build's bin folder (its cmd.exe runs the packages' batch
# files). --https-ca makes PEM the root the machine trusts for HTTPS (the
# default transport); without it only plain HTTP works, and the image's
# data folder gets the kfphttp flag that selects it.
set -euo pipefail
if [ $# -lt 2 ]; then
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
image=$1 bin=$2
shift 2
model="KeloBook Pro 15" board="KB15-MB" bios="KB15.107" ca=""
while [ $# -gt 0 ]; do
  case $1 in
    --model) model=$2; shift 2 ;;
    --board) board=$2; shift 2 ;;
    --bios) bios=$2; shift 2 ;;
    --https-ca) ca=$2; shift 2 ;;
    *) echo "trial-machine: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -e "$image" ]; then
  echo "trial-machine: $image exists; the machine is made in a new folder" >&2
  exit 1
fi
if [ ! -f "$bin/cmd.exe" ]; then
  echo "trial-machine: no cmd.exe in $bin (build the companions)" >&2
  exit 1
fi
. "$(dirname "${BASH_SOURCE[0]}")/lib/smbios.sh"
mkdir -p "$image/system" "$image/C/Windows/System32"
kfp_smbios "$image/system/smbios.bin" "$bios" "$model" "$board"
echo "6.2.9200" >"$image/system/version"
echo "10.0.19045" >"$image/system/ntversion"
echo "48" >"$image/system/producttype"
cp "$bin/cmd.exe" "$image/C/Windows/System32/cmd.exe"
# The client's installer leaves the library's own key.
mkdir -p "$image/registry/HKLM/SOFTWARE/Wow6432Node/Kelo/KELO Fleet Patch"
data="$image/C/ProgramData/KELO/KELO Fleet Patch"
mkdir -p "$data"
if [ -n "$ca" ]; then
  cp "$ca" "$image/system/http-ca.pem"
else
  : >"$data/kfphttp"
fi
echo "$image"
