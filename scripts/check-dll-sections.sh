#!/usr/bin/env bash
# The shipped DLL carries no debug sections; its debug file lies beside it
# and the DLL links to it by name.
set -euo pipefail
dll=$1
debug=$(i686-w64-mingw32-objdump -h "$dll" | awk '$2 ~ /^\.debug_/ {print $2}')
if [ -n "$debug" ]; then
  echo "$dll keeps debug sections:" $debug >&2
  exit 1
fi
if [ ! -s "$dll.debug" ]; then
  echo "no debug file $dll.debug" >&2
  exit 1
fi
if ! i686-w64-mingw32-objdump -h "$dll" | awk '{print $2}' | grep -qx '.gnu_debuglink'; then
  echo "$dll has no link to its debug file" >&2
  exit 1
fi
kept=$(i686-w64-mingw32-objdump -h "$dll.debug" | awk '$2 ~ /^\.debug_/' | wc -l)
if [ "$kept" -eq 0 ]; then
  echo "$dll.debug holds no debug sections" >&2
  exit 1
fi
echo "$(basename "$dll"): $(stat -c %s "$dll") bytes, no debug sections; $kept in $(basename "$dll").debug"
