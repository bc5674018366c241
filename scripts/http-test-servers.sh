#!/usr/bin/env bash
# Runs a command with the update servers of the download tests: one native
# server per fault on 127.0.0.1, each with an HTTP and an HTTPS listener,
# a served folder and a throwaway test CA. The command finds them through
# KFP_HTTP_TEST_SERVERS (a config file, see tests/support/http_servers.cc);
# this is how the Windows test program under Wine reaches a server.
#
#   scripts/http-test-servers.sh COMMAND [ARGS...]
#
# KFP_UPDATE_SERVER names a built update-server; otherwise it is built in
# KFP_SERVER_BUILD_DIR (default build/http-server). The servers are stopped
# when the command ends; its exit code is returned.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -lt 1 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

SERVER="${KFP_UPDATE_SERVER:-}"
if [ -z "$SERVER" ]; then
  BUILD="${KFP_SERVER_BUILD_DIR:-$ROOT/build/http-server}"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKFP_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target update-server >/dev/null
  SERVER="$(find "$BUILD" -type f -name update-server -perm -u+x | head -n 1)"
fi
if [ ! -x "$SERVER" ]; then
  echo "http-test-servers: no update-server binary" >&2
  exit 2
fi

WORK="$(mktemp -d /tmp/kfp-http-servers-XXXXXX)"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$WORK/root"
"$ROOT/tools/update-server/make-test-cert.sh" "$WORK/certs"
CONFIG="$WORK/servers.conf"
{
  echo "root $WORK/root"
  echo "ca_pem $WORK/certs/ca.pem"
  echo "ca_der $WORK/certs/ca.der"
} >"$CONFIG"

# NAME and switches; the names are those of tests/support/http_servers.h.
start() {
  local name=$1
  shift
  # The file exists before the server starts: the reads below may come first.
  : >"$WORK/$name.out"
  "$SERVER" --root "$WORK/root" --port 0 --https-port 0 \
    --cert "$WORK/certs/server.pem" --key "$WORK/certs/server.key" \
    --log "$WORK/$name.log" "$@" >"$WORK/$name.out" &
  PIDS+=($!)
  local http="" https=""
  for _ in $(seq 1 100); do
    # The server's output file may not exist yet.
    http="$(sed -n 's/^http_port=//p' "$WORK/$name.out" 2>/dev/null || true)"
    https="$(sed -n 's/^https_port=//p' "$WORK/$name.out" 2>/dev/null || true)"
    [ -n "$http" ] && [ -n "$https" ] && break
    sleep 0.05
  done
  if [ -z "$http" ] || [ -z "$https" ]; then
    echo "http-test-servers: server $name did not start" >&2
    exit 2
  fi
  echo "server $name $http $https $WORK/$name.log" >>"$CONFIG"
}

start none
start ignore-range --ignore-range
start status-401 --status 401
start status-500 --status 500
start drop-3000 --drop-after 3000
start drop-all --drop-after 0
start no-length --no-content-length
start stall --stall 3 --stall-at 65536
start chunked --chunked
start endless --endless
start trickle --drop-after 1
start redirect-chain --redirect-chain
start redirect-scheme --redirect-scheme
start ignore-range-drop --ignore-range --drop-after 3000
start chunked-drop --chunked --drop-after 3000
# Only the files whose path holds "faulty" (kFaultyMark) fail on these two.
start silence --stall 3600 --stall-at 0 --only-path faulty
start changing --drop-after 3000 --changing --only-path faulty

export KFP_HTTP_TEST_SERVERS="$CONFIG"
# Loopback only: neither WinINet nor libcurl may take a proxy.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
set +e
"$@"
rc=$?
set -e
exit $rc
