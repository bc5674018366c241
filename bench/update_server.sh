# Sourced by the benchmark scripts: the update server on a free loopback port.
#
#   start_update_server SERVER ROOT LOG NAME   serves ROOT over HTTP in the
#       background; sets SERVER_PID and PORT, or exits 2 with NAME in the
#       message when the server does not come up
#   stop_update_server                         ends that server (by its own
#       process id) and waits for it; harmless when none runs
start_update_server() {
  local server="$1" root="$2" log="$3" name="$4"
  "$server" --root "$root" --port 0 >"$log" &
  SERVER_PID=$!
  PORT=""
  for _ in $(seq 1 100); do
    PORT="$(sed -n 's/^http_port=//p' "$log")"
    [ -n "$PORT" ] && return 0
    sleep 0.05
  done
  echo "$name: server did not start" >&2
  exit 2
}

stop_update_server() {
  if [ -n "${SERVER_PID:-}" ]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
  fi
}
