#!/usr/bin/env bash
# Load benchmark of vantrel-proxy against a loopback nginx, beside the same load sent directly and
# through squid and tinyproxy (all started here, on 127.0.0.1 only, with temporary configs).
# Measures small-document requests/s and latency at 1, 8 and 64 clients (ab, one request per
# connection), the same with keep-alive clients at 8 and 64 (ab -k, with origin connections opened
# per 1,000 requests), a page of 60 resources loaded by 6 keep-alive clients from an origin slow to
# answer each new connection's first request, a 1 GiB upload (MB/s, resident memory above idle of a
# fresh --no-record vantrel-proxy), a 100 MB document relayed (MB/s, peak resident memory of vantrel-proxy), and
# round trips through a CONNECT tunnel (ping-pong and split answers), the first body byte of the
# 100 MB document, peak memory with and without recording, 256 clients for BENCH_LOAD_SECONDS (30)
# and the delay of server-sent events. Prints ratios.
#
# Usage: bench/proxy/run.sh [PATH-TO-vantrel-proxy]   (or VANTREL_PROXY=...; default build/)
# Needs: nginx, ab (apache2-utils), squid, tinyproxy, curl, python3 (scripts/setup.sh --bench).
# BENCH_PAGES page loads (default 30) per path in the page section.
# Bounds: BENCH_REQUESTS requests per ab run (default 2000), each run at most BENCH_SECONDS (15),
# BENCH_ROUNDS rounds (default 3) whose median is reported.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
proxy_bin="${1:-${VANTREL_PROXY:-$root/build/vantrel-proxy}}"
requests="${BENCH_REQUESTS:-2000}"
rounds="${BENCH_ROUNDS:-3}"
seconds="${BENCH_SECONDS:-15}"
[[ -x "$proxy_bin" ]] || { echo "vantrel-proxy not found at $proxy_bin (build it or pass its path)"; exit 2; }
for tool in nginx ab squid tinyproxy curl python3; do
  command -v "$tool" >/dev/null || [[ -x "/usr/sbin/$tool" ]] || { echo "missing $tool: run scripts/setup.sh --bench"; exit 2; }
done
export PATH="$PATH:/usr/sbin"

source "$here/../bench-lib.sh"

# ---- origin -----------------------------------------------------------------------------------
mkdir -p "$work/www"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$work/www/small.html"
head -c $((100 * 1024 * 1024)) /dev/zero > "$work/www/big.bin"
start_origin

# ---- proxies ----------------------------------------------------------------------------------
vantrel_port=$(free_port)
mkdir -p "$work/vantrel"
"$proxy_bin" --port "$vantrel_port" --bind 127.0.0.1 --app-dir "$work/vantrel" --no-record \
  >"$work/vantrel/out" 2>&1 &
vantrel_pid=$!
pids+=($vantrel_pid)

squid_port=$(free_port)
mkdir -p "$work/squid" && chmod 777 "$work/squid"
cat > "$work/squid/squid.conf" <<CONF
http_port 127.0.0.1:$squid_port
http_access allow all
cache deny all
cache_mem 8 MB
access_log none
cache_log $work/squid/cache.log
pid_filename $work/squid/squid.pid
coredump_dir $work/squid
shutdown_lifetime 1 seconds
via off
forwarded_for delete
max_filedescriptors 8192
CONF
squid -N -f "$work/squid/squid.conf" >"$work/squid/stderr" 2>&1 &
pids+=($!)

tiny_port=$(free_port)
mkdir -p "$work/tiny" && chmod 777 "$work/tiny"
cat > "$work/tiny/tinyproxy.conf" <<CONF
User nobody
Group nogroup
Port $tiny_port
Listen 127.0.0.1
Timeout 600
MaxClients 1000
LogLevel Critical
LogFile "$work/tiny/tinyproxy.log"
PidFile "$work/tiny/tinyproxy.pid"
DisableViaHeader Yes
CONF
tinyproxy -d -c "$work/tiny/tinyproxy.conf" >"$work/tiny/stderr" 2>&1 &
pids+=($!)

wait_port "$vantrel_port" vantrel-proxy
wait_port "$squid_port" squid
wait_port "$tiny_port" tinyproxy

small="http://127.0.0.1:$origin_port/small.html"
big="http://127.0.0.1:$origin_port/big.bin"
for via in "" "-x http://127.0.0.1:$vantrel_port" "-x http://127.0.0.1:$squid_port" "-x http://127.0.0.1:$tiny_port"; do
  # shellcheck disable=SC2086
  curl -s --max-time 10 -o /dev/null $via "$small" || { echo "warm-up failed via '$via'"; exit 1; }
done

rss_kb() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }
ratio() { python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print('%.2f' % (a/b) if b else 'n/a')" "$1" "$2"; }

declare -A proxy_of=([direct]="" [vantrel]="127.0.0.1:$vantrel_port" [squid]="127.0.0.1:$squid_port" [tinyproxy]="127.0.0.1:$tiny_port")
names=(direct vantrel squid tinyproxy)

# ---- small documents --------------------------------------------------------------------------
# Each figure is the median of $rounds rounds; a round runs every path once, one after the other, so
# a burst of load from elsewhere on the machine falls on all paths alike.
median() { python3 -c "import statistics,sys; print(statistics.median(float(v) for v in sys.argv[1:]))" "$@"; }
echo "== small document (1 KiB), one request per connection; median of $rounds rounds of $requests requests (each at most ${seconds}s)"
printf "%-10s %8s %10s %9s %9s %7s\n" "" clients "req/s" "p50 ms" "p99 ms" failed
declare -A rps
for c in 1 8 64; do
  declare -A r_list=() p50_list=() p99_list=() failed_sum=()
  for _ in $(seq "$rounds"); do
    for name in "${names[@]}"; do
      x=()
      [[ -n "${proxy_of[$name]}" ]] && x=(-X "${proxy_of[$name]}")
      out="$(timeout $((seconds + 30)) ab -q -t "$seconds" -n "$requests" -c "$c" -s 20 "${x[@]}" "$small" 2>&1 || true)"
      r_list[$name]+=" $(awk '/^Requests per second/ {print $4}' <<<"$out")"
      p50_list[$name]+=" $(awk '$1=="50%" {print $2}' <<<"$out")"
      p99_list[$name]+=" $(awk '$1=="99%" {print $2}' <<<"$out")"
      failed_sum[$name]=$(( ${failed_sum[$name]:-0} + $(awk '/^Failed requests/ {print $3}' <<<"$out" | grep . || echo 0) ))
    done
  done
  for name in "${names[@]}"; do
    # shellcheck disable=SC2086
    rps[$name,$c]=$(median ${r_list[$name]:-0})
    # shellcheck disable=SC2086
    printf "%-10s %8s %10.1f %9s %9s %7s\n" "$name" "$c" "${rps[$name,$c]}" "$(median ${p50_list[$name]:-0})" \
      "$(median ${p99_list[$name]:-0})" "${failed_sum[$name]}"
  done
  unset r_list p50_list p99_list failed_sum
done
echo "ratios (req/s):"
for c in 1 8 64; do
  echo "  $c clients: vantrel/direct $(ratio "${rps[vantrel,$c]}" "${rps[direct,$c]}")" \
    " vantrel/squid $(ratio "${rps[vantrel,$c]}" "${rps[squid,$c]}")" \
    " vantrel/tinyproxy $(ratio "${rps[vantrel,$c]}" "${rps[tinyproxy,$c]}")" \
    " squid/direct $(ratio "${rps[squid,$c]}" "${rps[direct,$c]}")"
done

# ---- small documents with keep-alive -----------------------------------------------------------
# Clients reuse their connections (ab -k); the proxy reuses its origin connections from its pool.
# Origin connections opened per 1,000 requests come from the machine's passive TCP opens while
# only that path runs (other load on the machine adds to it).
passive_opens() { awk '/^Tcp:/ && n++ {print $6}' /proc/net/snmp; }
echo "== small document, keep-alive clients (ab -k); median of $rounds rounds"
printf "%-10s %8s %10s %9s %9s %7s %12s\n" "" clients "req/s" "p50 ms" "p99 ms" failed "opens/1000"
declare -A krps
for c in 8 64; do
  declare -A r_list=() p50_list=() p99_list=() failed_sum=() opens_list=()
  for _ in $(seq "$rounds"); do
    for name in direct vantrel squid; do
      x=()
      [[ -n "${proxy_of[$name]}" ]] && x=(-X "${proxy_of[$name]}")
      before=$(passive_opens)
      out="$(timeout $((seconds + 30)) ab -k -q -t "$seconds" -n "$requests" -c "$c" -s 20 "${x[@]}" "$small" 2>&1 || true)"
      opened=$(( $(passive_opens) - before ))
      done_n=$(awk '/^Complete requests/ {print $3}' <<<"$out" | grep . || echo 1)
      r_list[$name]+=" $(awk '/^Requests per second/ {print $4}' <<<"$out")"
      p50_list[$name]+=" $(awk '$1=="50%" {print $2}' <<<"$out")"
      p99_list[$name]+=" $(awk '$1=="99%" {print $2}' <<<"$out")"
      opens_list[$name]+=" $(python3 -c "print($opened * 1000 / max(1, $done_n))")"
      failed_sum[$name]=$(( ${failed_sum[$name]:-0} + $(awk '/^Failed requests/ {print $3}' <<<"$out" | grep . || echo 0) ))
    done
  done
  for name in direct vantrel squid; do
    # shellcheck disable=SC2086
    krps[$name,$c]=$(median ${r_list[$name]:-0})
    # shellcheck disable=SC2086
    printf "%-10s %8s %10.1f %9s %9s %7s %12.1f\n" "$name" "$c" "${krps[$name,$c]}" "$(median ${p50_list[$name]:-0})" \
      "$(median ${p99_list[$name]:-0})" "${failed_sum[$name]}" "$(median ${opens_list[$name]:-0})"
  done
  unset r_list p50_list p99_list failed_sum opens_list
done
echo "ratios, keep-alive (req/s; targets: vantrel/direct >= 0.5, vantrel/squid >= 1.5):"
for c in 8 64; do
  echo "  $c clients: vantrel/direct $(ratio "${krps[vantrel,$c]}" "${krps[direct,$c]}")" \
    " vantrel/squid $(ratio "${krps[vantrel,$c]}" "${krps[squid,$c]}")"
done

# ---- a page of 60 resources -------------------------------------------------------------------
# Six keep-alive clients share out 60 resources, each page on new client connections; the origin
# answers the first request on each new connection 20 ms late, standing in for a distant origin's
# connection set-up. Through the proxy the origin connections come from its pool.
pages="${BENCH_PAGES:-30}"
echo "== page of 60 resources, 6 keep-alive clients, 20 ms late first answers; median of $pages pages"
page_port=$(free_port)
python3 "$here/load_probe.py" page-serve "$page_port" --delay 20 --lifetime 900 &
pids+=($!)
wait_port "$page_port" "page origin"
declare -A page_ms
for name in direct vantrel; do
  line="$(timeout 300 python3 "$here/load_probe.py" page-measure "${proxy_of[$name]:-direct}" "$page_port" --pages "$pages" || true)"
  page_ms[$name]=$(sed -n 's/.*page_median_ms=\([0-9.]*\).*/\1/p' <<<"$line")
  printf "%-10s %s\n" "$name" "$line"
done
echo "ratio (page time, lower is better; target at most 1.15): vantrel/direct $(ratio "${page_ms[vantrel]:-0}" "${page_ms[direct]:-0}")"

# ---- 1 GiB upload ------------------------------------------------------------------------------
# A vantrel-proxy --no-record of its own, so its peak resident memory is this upload's alone.
rss_now_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
echo "== 1 GiB upload (POST with Content-Length) to a discarding origin"
sink_port=$(free_port)
python3 "$here/load_probe.py" sink-serve "$sink_port" --lifetime 900 &
pids+=($!)
up_port=$(free_port)
mkdir -p "$work/vantrel-up"
"$proxy_bin" --port "$up_port" --bind 127.0.0.1 --app-dir "$work/vantrel-up" --no-record \
  >"$work/vantrel-up/out" 2>&1 &
up_pid=$!
pids+=($up_pid)
wait_port "$sink_port" "upload origin"
wait_port "$up_port" "vantrel-proxy (upload)"
sleep 1
up_idle=$(rss_now_kb "$up_pid")
declare -A up_mbs
for name in direct vantrel; do
  via=direct
  [[ $name == vantrel ]] && via="127.0.0.1:$up_port"
  line="$(timeout 300 python3 "$here/load_probe.py" upload "$via" "$sink_port" --megabytes 1024 || true)"
  up_mbs[$name]=$(sed -n 's/.*upload_mb_s=\([0-9.]*\).*/\1/p' <<<"$line")
  printf "%-10s %10s MB/s\n" "$name" "${up_mbs[$name]:-n/a}"
done
up_peak=$(rss_kb "$up_pid")
echo "ratio (MB/s; target at least 0.5): vantrel/direct $(ratio "${up_mbs[vantrel]:-0}" "${up_mbs[direct]:-0}")"
echo "vantrel-proxy --no-record resident memory above idle during the upload:" \
  "$(python3 -c "import sys; print('%.1f' % ((int(sys.argv[1]) - int(sys.argv[2])) / 1024))" "$up_peak" "$up_idle") MiB" \
  "(idle $((up_idle / 1024)) MiB; target at most 16 MiB)"
kill "$up_pid" 2>/dev/null || true
wait "$up_pid" 2>/dev/null || true

# ---- 100 MB document ---------------------------------------------------------------------------
echo "== 100 MB document; median of $rounds rounds, each round every path once"
rss_before=$(rss_kb "$vantrel_pid")
declare -A mb_list=() mbps
for _ in $(seq "$rounds"); do
  for name in "${names[@]}"; do
    x=()
    [[ -n "${proxy_of[$name]}" ]] && x=(-x "http://${proxy_of[$name]}")
    s=$(curl -s --max-time 60 -o /dev/null -w '%{speed_download}' "${x[@]}" "$big" || echo 0)
    mb_list[$name]+=" $(python3 -c "import sys; print('%.1f' % (float(sys.argv[1]) / 1048576))" "$s")"
  done
done
for name in "${names[@]}"; do
  # shellcheck disable=SC2086
  mbps[$name]=$(python3 -c "import sys; print('%.1f' % float(sys.argv[1]))" "$(median ${mb_list[$name]})")
  printf "%-10s %10s MB/s   (rounds:%s)\n" "$name" "${mbps[$name]}" "${mb_list[$name]}"
done
rss_after=$(rss_kb "$vantrel_pid")
echo "ratios (MB/s): vantrel/direct $(ratio "${mbps[vantrel]}" "${mbps[direct]}")" \
  " vantrel/squid $(ratio "${mbps[vantrel]}" "${mbps[squid]}")" \
  " squid/direct $(ratio "${mbps[squid]}" "${mbps[direct]}")"
echo "vantrel-proxy --no-record peak resident memory: before $((rss_before / 1024)) MB, after $((rss_after / 1024)) MB" \
  "(target at most 48 MB)"

# ---- first body byte of the 100 MB document -----------------------------------------------------
echo "== 100 MB document: milliseconds from the request to the first body byte; median of $rounds rounds"
declare -A fb_list=() fb
for _ in $(seq "$rounds"); do
  for name in "${names[@]}"; do
    v=$(timeout 120 python3 "$here/stream_probe.py" first-byte "${proxy_of[$name]:-direct}" "$big" | sed -n 's/first_byte_ms=//p')
    fb_list[$name]+=" ${v:-nan}"
  done
done
for name in "${names[@]}"; do
  # shellcheck disable=SC2086
  fb[$name]=$(median ${fb_list[$name]})
  printf "%-10s %8s ms   (rounds:%s)\n" "$name" "${fb[$name]}" "${fb_list[$name]}"
done
echo "ratios (first body byte, lower is better): vantrel/direct $(ratio "${fb[vantrel]}" "${fb[direct]}")" \
  " vantrel/(2*direct + 1 ms) $(ratio "${fb[vantrel]}" "$(python3 -c "import sys; print(2*float(sys.argv[1])+1)" "${fb[direct]}")")" \
  " vantrel/squid $(ratio "${fb[vantrel]}" "${fb[squid]}")"

# ---- peak memory with recording ----------------------------------------------------------------
rec_port=$(free_port)
mkdir -p "$work/vantrel-rec"
"$proxy_bin" --port "$rec_port" --bind 127.0.0.1 --app-dir "$work/vantrel-rec" >"$work/vantrel-rec/out" 2>&1 &
rec_pid=$!
pids+=($rec_pid)
wait_port "$rec_port" "vantrel-proxy (recording)"
rec_before=$(rss_kb "$rec_pid")
s=$(curl -s --max-time 120 -o /dev/null -w '%{speed_download}' -x "http://127.0.0.1:$rec_port" "$big" || echo 0)
sleep 2  # the recorder stores the body after the relay
rec_after=$(rss_kb "$rec_pid")
echo "== recording vantrel-proxy, one 100 MB document: $(python3 -c "import sys; print('%.1f' % (float(sys.argv[1]) / 1048576))" "$s") MB/s," \
  "peak resident memory before $((rec_before / 1024)) MB, after $((rec_after / 1024)) MB (target at most body + 64 MB = 164 MB)"
kill "$rec_pid" 2>/dev/null || true
wait "$rec_pid" 2>/dev/null || true

# ---- 256 clients ---------------------------------------------------------------------------------
load_seconds="${BENCH_LOAD_SECONDS:-30}"
echo "== small document, 256 clients for ${load_seconds}s, one request per connection"
printf "%-10s %10s %9s %9s %9s %7s\n" "" "req/s" "p50 ms" "p99 ms" complete failed
declare -A p99_256
for name in direct vantrel squid; do
  x=()
  [[ -n "${proxy_of[$name]}" ]] && x=(-X "${proxy_of[$name]}")
  out="$(timeout $((load_seconds + 60)) ab -q -t "$load_seconds" -n 10000000 -c 256 -s 30 "${x[@]}" "$small" 2>&1 || true)"
  p99_256[$name]=$(awk '$1=="99%" {print $2}' <<<"$out")
  failed=$(awk '/^Failed requests/ {print $3}' <<<"$out")
  non2xx=$(awk '/^Non-2xx responses/ {print $3}' <<<"$out")
  printf "%-10s %10s %9s %9s %9s %7s\n" "$name" "$(awk '/^Requests per second/ {print $4}' <<<"$out")" \
    "$(awk '$1=="50%" {print $2}' <<<"$out")" "${p99_256[$name]:-n/a}" \
    "$(awk '/^Complete requests/ {print $3}' <<<"$out")" "$(( ${failed:-0} + ${non2xx:-0} ))"
done
echo "ratios (p99 latency, lower is better): vantrel/direct $(ratio "${p99_256[vantrel]:-0}" "${p99_256[direct]:-0}")" \
  " vantrel/squid $(ratio "${p99_256[vantrel]:-0}" "${p99_256[squid]:-0}")"

# ---- server-sent events --------------------------------------------------------------------------
echo "== server-sent events: 40 events 25 ms apart; delay from the origin's send to the client's receipt"
sse_port=$(free_port)
python3 "$here/stream_probe.py" sse-serve "$sse_port" --lifetime 300 &
pids+=($!)
wait_port "$sse_port" "event origin"
declare -A sse_median=()
for name in "${names[@]}"; do
  out=$(timeout 60 python3 "$here/stream_probe.py" sse-measure "${proxy_of[$name]:-direct}" "$sse_port")
  printf "%-10s %s\n" "$name" "$out"
  sse_median[$name]=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$out")
done
# A stream's events must leave the proxy as they come: a delay near 100 ms means they are held.
echo "ratio (median delay over direct's + 1 ms, lower is better): vantrel $(python3 -c \
  "import sys; print('%.2f' % (float(sys.argv[1] or 0) / (float(sys.argv[2] or 0) + 1)))" \
  "${sse_median[vantrel]:-}" "${sse_median[direct]:-}")"

# ---- CONNECT tunnel round trips ---------------------------------------------------------------
echo "== CONNECT tunnel round trips: 200 ping-pongs, 200 answers split in two writes 5 ms apart"
echo_port=$(free_port)
python3 "$here/tunnel_rtt.py" serve "$echo_port" --lifetime 300 &
pids+=($!)
wait_port "$echo_port" echo
declare -A ping split
for name in "${names[@]}"; do
  target="${proxy_of[$name]:-direct}"
  line="$(timeout 120 python3 "$here/tunnel_rtt.py" measure "$target" "$echo_port" --count 200)"
  ping[$name]=$(sed -n 's/.*ping_median_us=\([0-9.]*\).*/\1/p' <<<"$line")
  split[$name]=$(sed -n 's/.*split_median_us=\([0-9.]*\).*/\1/p' <<<"$line")
  printf "%-10s %s\n" "$name" "$line"
done
echo "ratios (median round trip, lower is better): ping vantrel/squid $(ratio "${ping[vantrel]}" "${ping[squid]}")" \
  " ping vantrel/tinyproxy $(ratio "${ping[vantrel]}" "${ping[tinyproxy]}")" \
  " split vantrel/squid $(ratio "${split[vantrel]}" "${split[squid]}")" \
  " split vantrel/tinyproxy $(ratio "${split[vantrel]}" "${split[tinyproxy]}")"
