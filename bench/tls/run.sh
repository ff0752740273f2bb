#!/usr/bin/env bash
# HTTPS through Vantrel's decryption beside the same load directly, through a blind tunnel and
# through mitmdump when it is installed (Debian package mitmproxy), all in one run on loopback:
# small GETs on kept-alive connections and with a new connection per request, 8 and 64 clients;
# then the cost of a new host's leaf. Prints requests/s and ratios.
# Usage: bench/tls/run.sh [BUILD-DIR [REFERENCE-BUILD-DIR]]   (default build/; a reference build's
# decrypting proxy is measured beside this one's, in alternating rounds). Environment:
# BENCH_SECONDS per load (default 3), BENCH_ROUNDS (default 1), BENCH_CASES kept|fresh|all,
# BENCH_PEER=0 leaves mitmdump out.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
seconds="${BENCH_SECONDS:-3}"
reference="${2:-}"
source "$here/../bench-lib.sh"

start_vantrel() {  # $1 build, $2 folder, rest: options; sets started_port and started_pid
  started_port=$(free_port)
  mkdir -p "$work/$2"
  "$1/vantrel-proxy" --port "$started_port" --app-dir "$work/$2" --no-record "${@:3}" \
    >"$work/$2/out" 2>&1 &
  started_pid=$!
  pids+=($!)
  wait_port "$started_port" "vantrel-proxy $2"
}
start_vantrel "$build" decrypting --decrypt-https --insecure-origins
args=(--decrypting "$started_port" --decrypting-pid "$started_pid")
start_vantrel "$build" blind
args+=(--blind "$started_port" --seconds "$seconds" --rounds "${BENCH_ROUNDS:-1}"
  --cases "${BENCH_CASES:-all}")
if [ -n "$reference" ]; then
  start_vantrel "$reference" reference --decrypt-https --insecure-origins
  args+=(--reference "$started_port" --reference-pid "$started_pid")
fi
if [ "${BENCH_PEER:-1}" = 0 ]; then
  :
elif command -v mitmdump >/dev/null; then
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
