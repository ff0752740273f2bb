#!/usr/bin/env bash
# HTTPS through Vantrel's decryption beside the same load directly, through a blind tunnel and
# through mitmdump when it is installed (Debian package mitmproxy), all in one run on loopback:
# small GETs on kept-alive connections and with a new connection per request, 8 and 64 clients;
# then the cost of a new host's leaf. Prints requests/s and ratios.
# Usage: bench/tls/run.sh [BUILD-DIR]   (default build/); BENCH_SECONDS per load (default 3).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
seconds="${BENCH_SECONDS:-3}"
source "$here/../bench-lib.sh"

start_vantrel() {  # $1 folder, rest: options; sets started_port
  started_port=$(free_port)
  mkdir -p "$work/$1"
  "$build/vantrel-proxy" --port "$started_port" --app-dir "$work/$1" --no-record "${@:2}" \
    >"$work/$1/out" 2>&1 &
  pids+=($!)
  wait_port "$started_port" "vantrel-proxy $1"
}
start_vantrel decrypting --decrypt-https --insecure-origins
decrypting=$started_port
start_vantrel blind
blind=$started_port

args=(--decrypting "$decrypting" --blind "$blind" --seconds "$seconds")
if command -v mitmdump >/dev/null; then
  peer=$(free_port)
  mitmdump --listen-host 127.0.0.1 -p "$peer" --ssl-insecure -q --set confdir="$work/mitm" \
    >"$work/mitm.out" 2>&1 &
  pids+=($!)
  wait_port "$peer" mitmdump
  args+=(--peer "$peer")
else
  echo "mitmdump not installed (apt-get install mitmproxy): no peer figures"
fi
"$build/vantrel_bench_tls" "${args[@]}"
