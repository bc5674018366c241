#!/usr/bin/env bash
# Runs the walk-through of docs/publishing.md exactly as written, in a
# temporary folder, with nginx on free loopback ports, and checks what it
# shows: the item offered, installed and verified, then offered no more.
#
#   publishing-walkthrough.sh SOURCE_DIR BIN_DIR
#
# Exit 77 (skipped) only when nginx is not installed.
set -euo pipefail
SRC=$1 BIN=$2
export PATH="$PATH:/usr/sbin:/sbin"
command -v nginx >/dev/null 2>&1 || { echo "nginx is not installed: skipped"; exit 77; }

work=$(mktemp -d /tmp/kfp-walkthrough-XXXXXX)
cleanup() {
  # The nginx this run started, by its own pid file.
  if [ -s "$work/nginx/nginx.pid" ]; then
    kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# nginx's workers run as another user when it starts as root.
chmod 755 "$work"

# The block between the markers, as the guide has it.
awk '/<!-- walk-through begin -->/ { on = 1; next } /<!-- walk-through end -->/ { on = 0 }
     on && !/^```/' "$SRC/docs/publishing.md" >"$work/walkthrough.sh"
[ -s "$work/walkthrough.sh" ] || { echo "no walk-through in docs/publishing.md"; exit 1; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
HTTP_PORT=$(free_port)
HTTPS_PORT=$(free_port)
while [ "$HTTPS_PORT" = "$HTTP_PORT" ]; do HTTPS_PORT=$(free_port); done

rc=0
(cd "$work" && SRC="$SRC" BIN="$BIN" HTTP_PORT="$HTTP_PORT" HTTPS_PORT="$HTTPS_PORT" \
  bash -euo pipefail walkthrough.sh) >"$work/out.txt" 2>&1 || rc=$?
cat "$work/out.txt"
if [ "$rc" != 0 ]; then
  echo "walk-through failed with exit code $rc"
  [ -f "$work/nginx/logs/error.log" ] && tail -n 20 "$work/nginx/logs/error.log"
  exit 1
fi

fail=0
expect() {  # PATTERN WHAT
  grep -qE "$1" "$work/out.txt" || { echo "missing: $2"; fail=1; }
}
expect '^offered +: 1 item\(s\)' "the first list offers the sample item"
expect '^  install +KELO Sample Hotfix 1 +\[#+\] 100%  verified' "the item installed and verified"
expect '^result +: 0x41 ' "the run worked through with items verified"
expect '^offered +: nothing, this machine is up to date' "the second list offers nothing"
expect '^  [0-9-]+ [0-9:]+ +ok +.*KELO Sample Hotfix 1' "the history entry"
# Everything came from nginx over HTTPS, the package in one piece.
log=$work/nginx/logs/access.log
grep -q '^https "GET /pub/KELO/FleetPatch/Release/Notebook/KeloBook%20Pro%2015.dat HTTP/1.1" 200 ' "$log" ||
  { echo "missing: the index fetched from nginx"; fail=1; }
grep -q '^https "GET /pub/KELO/FleetPatch/Packages/sample-hotfix-1.zip HTTP/1.1" 20[06] ' "$log" ||
  { echo "missing: the package fetched from nginx"; fail=1; }
[ "$fail" = 0 ] || { cat "$log"; exit 1; }
echo "walk-through: passed"
