#!/usr/bin/env bash
# One 100 MB document fetched from a loopback nginx (started here, 127.0.0.1 only) directly and
# through vantrel-proxy with recording off (--no-record: the body moves by splice) and on, in
# alternating rounds so a burst of load from elsewhere falls on every path alike. Prints MB/s
# (median of the rounds), the ratios to direct, and each proxy's peak resident memory.
#
# Usage: bench/proxy/download.sh [PATH-TO-vantrel-proxy]   (or VANTREL_PROXY=...; default build/)
# Needs: nginx, curl, python3 (scripts/setup.sh --bench).
# Bounds: BENCH_ROUNDS rounds (default 5), each fetch at most 120 s.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
proxy_bin="${1:-${VANTREL_PROXY:-$root/build/vantrel-proxy}}"
rounds="${BENCH_ROUNDS:-5}"
[[ -x "$proxy_bin" ]] || { echo "vantrel-proxy not found at $proxy_bin (build it or pass its path)"; exit 2; }
export PATH="$PATH:/usr/sbin"
for tool in nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh --bench"; exit 2; }
done

source "$here/../bench-lib.sh"

mkdir -p "$work/www"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
start_origin
big="http://127.0.0.1:$origin_port/big.bin"

declare -A proxy_of=([direct]="") pid_of=()
start_proxy() {  # NAME, then vantrel-proxy's options
  local name="$1"; shift
  local port; port=$(free_port)
  mkdir -p "$work/$name"
  "$proxy_bin" --port "$port" --bind 127.0.0.1 --app-dir "$work/$name" "$@" >"$work/$name/out" 2>&1 &
  pids+=($!)
  pid_of[$name]=$!
  wait_port "$port" "vantrel-proxy ($name)"
  proxy_of[$name]="http://127.0.0.1:$port"
}
start_proxy norecord --no-record
start_proxy recording
names=(direct norecord recording)

median() { python3 -c "import statistics,sys; print('%.1f' % statistics.median(float(v) for v in sys.argv[1:]))" "$@"; }
ratio() { python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print('%.2f' % (a/b) if b else 'n/a')" "$1" "$2"; }
rss_mb() { awk '/^VmHWM/ {print int($2 / 1024)}' "/proc/$1/status"; }

for name in "${names[@]}"; do  # warm-up: the page cache holds the file, each proxy has run once
  x=(); [[ -n "${proxy_of[$name]}" ]] && x=(-x "${proxy_of[$name]}")
  curl -s --max-time 120 -o /dev/null "${x[@]}" "$big" || { echo "warm-up failed via $name"; exit 1; }
done
declare -A list=() mbps=()
for _ in $(seq "$rounds"); do
  for name in "${names[@]}"; do
    x=(); [[ -n "${proxy_of[$name]}" ]] && x=(-x "${proxy_of[$name]}")
    s=$(curl -s --max-time 120 -o /dev/null -w '%{speed_download}' "${x[@]}" "$big" || echo 0)
    list[$name]+=" $(python3 -c "import sys; print('%.1f' % (float(sys.argv[1]) / 1048576))" "$s")"
  done
done
echo "== 100 MB document; median of $rounds rounds, each round every path once"
for name in "${names[@]}"; do
  # shellcheck disable=SC2086
  mbps[$name]=$(median ${list[$name]})
  printf "%-10s %8s MB/s   (rounds:%s)\n" "$name" "${mbps[$name]}" "${list[$name]}"
done
echo "ratios: no recording/direct $(ratio "${mbps[norecord]}" "${mbps[direct]}") (target at least 0.6)," \
  "recording/direct $(ratio "${mbps[recording]}" "${mbps[direct]}") (target at least 0.4)"
echo "peak resident memory: no recording $(rss_mb "${pid_of[norecord]}") MB, recording $(rss_mb "${pid_of[recording]}") MB"
