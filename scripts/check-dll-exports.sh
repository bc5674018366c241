#!/usr/bin/env bash
# The DLL's export table lists exactly the names of the module-definition
# file, undecorated (no leading underscore, no @N suffix).
set -euo pipefail
dll=$1
def=$2
want=$(awk '/^EXPORTS/{on=1;next} on && NF && $1 !~ /^;/ {print $1}' "$def" | sort)
have=$(i686-w64-mingw32-objdump -p "$dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/{on=1;next} on && /^\t\[/ {print $NF; next} on && !/^\t/ {on=0}' | sort)
if [ "$want" != "$have" ]; then
  echo "export table differs from $def" >&2
  diff <(echo "$want") <(echo "$have") >&2 || true
  exit 1
fi
echo "export table: $(echo "$have" | wc -l) names match $def"
