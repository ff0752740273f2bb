#!/usr/bin/env bash
# Bulk throughput of one or more vantrel-proxy builds side by side, without recording: a 1 GiB
# upload (POST with Content-Length to a discarding origin) and a 100 MB download (from a loopback
# nginx), each directly and through every build, in alternating rounds so that load from
# elsewhere falls on every path alike. Prints MB/s per path (median of the rounds), each build's
# ratio to direct, and each build's CPU time (user+system, from /proc) per GiB moved, a measure
# that noise from other processes disturbs far less than wall time.
#
# Usage: bench/proxy/bulk_compare.sh [NAME=PATH-TO-vantrel-proxy ...]
#        (default: new=build/vantrel-proxy; e.g. old=/tmp/old/vantrel-proxy new=build/vantrel-proxy)
# Needs: nginx, curl, python3 (scripts/setup.sh --bench).
# Bounds: BENCH_ROUNDS rounds (default 3); BENCH_UPLOAD_MB MiB per upload (default 1024), each
# transfer at most 300 s. BENCH_DOWNLOAD=0 leaves the download out.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
rounds="${BENCH_ROUNDS:-3}"
upload_mb="${BENCH_UPLOAD_MB:-1024}"
with_download="${BENCH_DOWNLOAD:-1}"
export PATH="$PATH:/usr/sbin"
for tool in nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh --bench"; exit 2; }
done
builds=("$@")
[[ ${#builds[@]} -gt 0 ]] || builds=("new=$root/build/vantrel-proxy")

source "$here/../bench-lib.sh"

mkdir -p "$work/www"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
start_origin
big="http://127.0.0.1:$origin_port/big.bin"
sink_port=$(free_port)
python3 "$here/load_probe.py" sink-serve "$sink_port" --lifetime 3600 &
sink_pid=$!
pids+=($sink_pid)
wait_port "$sink_port" "upload origin"

names=(direct)
declare -A port_of=() pid_of=()
for build in "${builds[@]}"; do
  name="${build%%=*}"
  bin="${build#*=}"
  [[ -x "$bin" ]] || { echo "vantrel-proxy not found at $bin"; exit 2; }
  port=$(free_port)
  mkdir -p "$work/$name"
  "$bin" --port "$port" --bind 127.0.0.1 --app-dir "$work/$name" --no-record \
    >"$work/$name/out" 2>&1 &
  pids+=($!)
  pid_of[$name]=$!
  port_of[$name]=$port
  wait_port "$port" "vantrel-proxy ($name)"
  names+=("$name")
done

# CPU ticks (user + system, all threads) a process has used so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
median() { python3 -c "import statistics,sys; print('%.2f' % statistics.median(float(v) for v in sys.argv[1:]))" "$@"; }
ratio() { python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print('%.2f' % (a/b) if b else 'n/a')" "$1" "$2"; }
hz=$(getconf CLK_TCK)

upload_once() {  # NAME -> "MB/s client-CPU-seconds"
  local via=direct
  [[ $1 == direct ]] || via="127.0.0.1:${port_of[$1]}"
  timeout 300 python3 "$here/load_probe.py" upload "$via" "$sink_port" --megabytes "$upload_mb" |
    sed -n 's/.*upload_mb_s=\([0-9.]*\) client_cpu_s=\([0-9.]*\).*/\1 \2/p'
}
download_once() {  # NAME -> MB/s
  local x=()
  [[ $1 == direct ]] || x=(-x "http://127.0.0.1:${port_of[$1]}")
  local s
  s=$(curl -s --max-time 300 -o /dev/null -w '%{speed_download}' "${x[@]}" "$big" || echo 0)
  python3 -c "import sys; print('%.1f' % (float(sys.argv[1]) / 1048576))" "$s"
}

if [[ $with_download == 1 ]]; then
  for name in "${names[@]}"; do download_once "$name" >/dev/null; done  # warm-up
fi
declare -A up=() down=() upcpu=() downcpu=() upall=() downticks=()
per_gib() {  # TICKS MiB -> CPU seconds per GiB
  python3 -c "import sys; print('%.3f' % (int(sys.argv[1]) / $hz / (int(sys.argv[2]) / 1024)))" "$1" "$2"
}
for _ in $(seq "$rounds"); do
  for name in "${names[@]}"; do
    before=0
    [[ $name == direct ]] || before=$(cpu_ticks "${pid_of[$name]}")
    sink_before=$(cpu_ticks "$sink_pid")
    read -r v client_s <<<"$(upload_once "$name")"
    up[$name]+=" ${v:-0}"
    used=0
    [[ $name == direct ]] || used=$(( $(cpu_ticks "${pid_of[$name]}") - before ))
    sink_used=$(( $(cpu_ticks "$sink_pid") - sink_before ))
    upcpu[$name]+=" $(per_gib "$used" "$upload_mb")"
    all=$(python3 -c "import sys; print(int(sys.argv[1]) + round(float(sys.argv[2]) * $hz))" \
      "$(( used + sink_used ))" "${client_s:-0}")
    upall[$name]+=" $(per_gib "$all" "$upload_mb")"
  done
  for name in "${names[@]}"; do
    [[ $with_download == 1 ]] || continue
    before=0
    [[ $name == direct ]] || before=$(cpu_ticks "${pid_of[$name]}")
    v=$(download_once "$name")
    down[$name]+=" ${v:-0}"
    [[ $name == direct ]] && continue
    downticks[$name]=$(( ${downticks[$name]:-0} + $(cpu_ticks "${pid_of[$name]}") - before ))
  done
done

echo "== ${upload_mb} MiB upload and 100 MB download, --no-record; median of $rounds rounds (load: $(cut -d' ' -f1-3 /proc/loadavg))"
echo "   CPU s/GiB: the proxy's own; upload also client + proxy + origin together (all)"
# One download is too short for the clock's ticks: its CPU figure is over every round together.
for name in "${names[@]:1}"; do
  [[ $with_download == 1 ]] && downcpu[$name]=$(per_gib "${downticks[$name]:-0}" $((100 * rounds)))
done
kinds=(up)
[[ $with_download == 1 ]] && kinds+=(down)
for kind in "${kinds[@]}"; do
  declare -n list="$kind"
  declare -n cpu="${kind}cpu"
  # shellcheck disable=SC2086
  direct_med=$(median ${list[direct]})
  all=""
  # shellcheck disable=SC2086
  [[ $kind == up ]] && all="   all CPU s/GiB $(median ${upall[direct]})"
  printf "%-8s %-10s %9s MB/s%s   (rounds:%s)\n" "${kind}load" direct "$direct_med" "$all" "${list[direct]}"
  for name in "${names[@]:1}"; do
    # shellcheck disable=SC2086
    med=$(median ${list[$name]})
    # shellcheck disable=SC2086
    all=""
    [[ $kind == up ]] && all="   all $(median ${upall[$name]})"
    # shellcheck disable=SC2086
    printf "%-8s %-10s %9s MB/s   ratio to direct %s   CPU s/GiB %s%s   (rounds:%s)\n" "${kind}load" \
      "$name" "$med" "$(ratio "$med" "$direct_med")" "$(median ${cpu[$name]})" "$all" "${list[$name]}"
  done
  unset -n list cpu
done
