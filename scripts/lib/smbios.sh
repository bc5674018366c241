# The SMBIOS structures of a maker's notebook as the kernel exports them:
# BIOS, system, board, enclosure (0x0A notebook) and the end marker.
# Sourced.
#
#   kfp_smbios FILE BIOS_VERSION [MODEL [BOARD]]
#
# MODEL defaults to "KeloBook Pro 15", BOARD to "KB15-MB".
kfp_smbios() {
  local file=$1 bios=$2 model=${3:-KeloBook Pro 15} board=${4:-KB15-MB}
  local str zeros
  str() { printf '%s\0' "$@"; }
  zeros() { head -c "$1" /dev/zero; }
  mkdir -p "$(dirname "$file")"
  {
    printf '\x00\x18\x00\x00\x01\x02'; zeros 18; str "KELO" "$bios"; printf '\0'
    printf '\x01\x1b\x01\x00\x01\x02\x00\x03'; zeros 19
    str "KELO Computer Inc." "$model" "KB15-0042"; printf '\0'
    printf '\x02\x0f\x02\x00\x01\x02\x00\x03'; zeros 7
    str "KELO Computer Inc." "$board" "MB-0042"; printf '\0'
    printf '\x03\x15\x03\x00\x00\x0a'; zeros 15; printf '\0\0'
    printf '\x7f\x04\x04\x00\0\0'
  } >"$file"
}
