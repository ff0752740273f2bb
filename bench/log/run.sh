#!/usr/bin/env bash
# Cost of recording, end to end: vantrel-proxy against a loopback nginx (started here, 127.0.0.1
# only, temporary config), small documents fetched with ab at 8 and at 64 clients, one request per
# connection. Measures requests/s with recording off and on in the same run (alternating rounds,
# best round of each, and the median of the per-round ratios), and documents recorded per second:
# rows in the table divided by the wall time from the first request until the last row is in.
# Each proxy is left to finish its own work (storing, indexing) before the next ab run starts, so
# no run pays for another proxy's leftovers; the processor time each proxy spent per 1,000
# requests during the runs (and its writer thread's part) and after them is reported too.
# Checks that every document was recorded. Then two reliability runs: 256 clients for 30 s
# (every completed request must have its row), and kill -9 after 8 s of 16-client load (the rows
# lost must be at most the writer's queue bound, 256 documents).
#
# Usage: bench/log/run.sh [PATH-TO-vantrel-proxy]   (or VANTREL_PROXY=...; default build/)
# VANTREL_PROXY_REF=PATH adds a second recording proxy from another build (say, the previous
# commit) to the same alternating rounds, so a change is judged against a reference measured
# under the same load.
# The recording path's CPU alone, as instruction counts a busy machine does not disturb:
#   valgrind --tool=callgrind build/vantrel_log_record_driver N [PER-BATCH]
# at two values of N (say 2000 and 6000); the difference over the difference in N is the cost per
# document. Compare builds at the same PER-BATCH (under load a batch holds a few dozen).
# Needs: nginx, ab (apache2-utils), sqlite3, python3 (scripts/setup.sh --bench).
# Bounds: BENCH_REQUESTS requests per ab run (default 3000), BENCH_ROUNDS rounds (default 7: on
# this shared machine one proxy's rate moves by half from one run to the next, and the median of
# three rounds moved with it),
# each ab run at most BENCH_SECONDS (default 30), the wait for the last row at most 60 s.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
proxy_bin="${1:-${VANTREL_PROXY:-$root/build/vantrel-proxy}}"
requests="${BENCH_REQUESTS:-3000}"
rounds="${BENCH_ROUNDS:-7}"
seconds="${BENCH_SECONDS:-30}"
flood_seconds="${BENCH_FLOOD_SECONDS:-30}"
queue_bound=256  # TLogWriterLimits::MaxQueuedDocuments
clients=8
[[ -x "$proxy_bin" ]] || { echo "vantrel-proxy not found at $proxy_bin (build it or pass its path)"; exit 2; }
export PATH="$PATH:/usr/sbin"
for tool in nginx ab sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh --bench"; exit 2; }
done

source "$here/../bench-lib.sh"

# ---- origin -----------------------------------------------------------------------------------
mkdir -p "$work/www"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$work/www/small.html"
start_origin
url="http://127.0.0.1:$origin_port/small.html"

# start_proxy NAME [--no-record]: starts vantrel-proxy with its own AppDir; sets proxy_port.
start_proxy() {
  local name=$1; shift
  proxy_port=$(free_port)
  mkdir -p "$work/$name"
  "$proxy_bin" --port "$proxy_port" --bind 127.0.0.1 --app-dir "$work/$name" "$@" \
    >"$work/$name/out" 2>&1 &
  pids+=($!)
  wait_port "$proxy_port" "vantrel-proxy $name"
}

# ab_rate PORT N: requests/s of N requests at $clients clients through the proxy on PORT.
ab_rate() {
  local out
  out=$(ab -q -t "$seconds" -n "$2" -c "$clients" -X "127.0.0.1:$1" "$url" 2>&1) || { echo "$out" >&2; exit 1; }
  local complete failed
  complete=$(awk '/^Complete requests:/ {print $3}' <<<"$out")
  failed=$(awk '/^Failed requests:/ {print $3}' <<<"$out")
  if [[ "$complete" != "$2" || "$failed" != "0" ]]; then
    echo "ab: $complete of $2 complete, $failed failed" >&2; exit 1
  fi
  awk '/^Requests per second:/ {print $4}' <<<"$out"
}
# Processor time in clock ticks: the whole process (stat), and its writer thread (named
# vantrel-writer; its schedstat's nanoseconds on a processor, turned into ticks).
cpu_ticks() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat"; }
writer_ticks() {
  local task
  for task in /proc/"$1"/task/*; do
    if [[ "$(cat "$task/comm" 2>/dev/null)" == vantrel-writer ]]; then
      awk -v hz="$(getconf CLK_TCK)" '{printf "%d\n", $1 * hz / 1e9}' "$task/schedstat"
      return
    fi
  done
  echo 0
}
# settle PID: waits (at most 60 s) until the process has used at most one tick in each of four
# quarter-seconds in a row. One quiet quarter-second is not enough: the writer starts indexing
# only once no document has come for a quarter of a second, so a proxy that had just finished
# its run looked settled, and then indexed through the next proxy's run.
settle() {
  local before after quiet=0
  for _ in $(seq 240); do
    before=$(cpu_ticks "$1"); sleep 0.25; after=$(cpu_ticks "$1")
    if (( after - before <= 1 )); then
      (( ++quiet >= 4 )) && return 0
    else
      quiet=0
    fi
  done
  echo "vantrel-proxy $1 did not settle within 60 s" >&2
}
# measured NAME PID PORT: sets rate to ab_rate of $requests on that proxy, then settles it; adds
# the ticks it spent during the run to cpu_run[NAME] (its writer thread's to writer_run[NAME]) and
# those it spent afterwards, finishing its work, to cpu_after[NAME].
declare -A cpu_run writer_run cpu_after
measured() {
  local c0 w0 c1
  c0=$(cpu_ticks "$2"); w0=$(writer_ticks "$2")
  rate=$(ab_rate "$3" "$requests")
  c1=$(cpu_ticks "$2")
  cpu_run[$1]=$(( ${cpu_run[$1]} + c1 - c0 ))
  writer_run[$1]=$(( ${writer_run[$1]} + $(writer_ticks "$2") - w0 ))
  settle "$2"
  cpu_after[$1]=$(( ${cpu_after[$1]} + $(cpu_ticks "$2") - c1 ))
}
rows() { sqlite3 "file:$1/Database/HTTPLog.db?mode=ro" "PRAGMA busy_timeout=5000; SELECT count(*) FROM HTTPLog;" 2>/dev/null | tail -1; }

start_proxy off --no-record; off_port=$proxy_port; off_pid=${pids[-1]}
start_proxy on; on_port=$proxy_port; on_pid=${pids[-1]}
ref_bin="${VANTREL_PROXY_REF:-}"
if [[ -n "$ref_bin" ]]; then
  [[ -x "$ref_bin" ]] || { echo "reference vantrel-proxy not found at $ref_bin"; exit 2; }
  saved_bin=$proxy_bin; proxy_bin=$ref_bin
  start_proxy ref; ref_port=$proxy_port; ref_pid=${pids[-1]}
  proxy_bin=$saved_bin
fi

best_off=0; best_on=0
for clients in 8 64; do
ab -q -n 200 -c "$clients" -X "127.0.0.1:$off_port" "$url" >/dev/null  # warm-up
ab -q -n 200 -c "$clients" -X "127.0.0.1:$on_port" "$url" >/dev/null
[[ -n "$ref_bin" ]] && ab -q -n 200 -c "$clients" -X "127.0.0.1:$ref_port" "$url" >/dev/null
settle "$on_pid"; [[ -n "$ref_bin" ]] && settle "$ref_pid"
for name in off on ref; do cpu_run[$name]=0; writer_run[$name]=0; cpu_after[$name]=0; done
best_off=0; best_on=0; best_ref=0
on_ratios=(); ref_ratios=()  # per-round on/off: their median shrugs off one disturbed round
for round in $(seq "$rounds"); do
  # Every other round in the reverse order, so a drift in the machine's speed, or one proxy's
  # leftovers (its disk writes) falling on the next run, weighs on each side alike.
  order=(off on); [[ -n "$ref_bin" ]] && order+=(ref)
  (( round % 2 == 0 )) && order=($(printf '%s\n' "${order[@]}" | tac))
  for name in "${order[@]}"; do
    case $name in
      off) measured off "$off_pid" "$off_port"; r_off=$rate ;;
      on) measured on "$on_pid" "$on_port"; r_on=$rate ;;
      ref) measured ref "$ref_pid" "$ref_port"; r_ref=$rate ;;
    esac
  done
  line="$clients clients, round $round: recording off $r_off req/s, recording on $r_on req/s"
  if [[ -n "$ref_bin" ]]; then
    line="$line, reference recording on $r_ref req/s"
    best_ref=$(python3 -c "print(max($best_ref, $r_ref))")
    ref_ratios+=("$(python3 -c "print($r_ref / $r_off)")")
  fi
  on_ratios+=("$(python3 -c "print($r_on / $r_off)")")
  echo "$line"
  best_off=$(python3 -c "print(max($best_off, $r_off))")
  best_on=$(python3 -c "print(max($best_on, $r_on))")
done
median() { python3 -c "import statistics, sys; print(f'{statistics.median(map(float, sys.argv[1:])):.3f}')" "$@"; }
echo "$clients clients: recording on / off, median of the rounds: $(median "${on_ratios[@]}")"
python3 -c "print(f'$clients clients: recording on / off, best rounds: {$best_on / $best_off:.3f}')"
if [[ -n "$ref_bin" ]]; then
  echo "$clients clients: reference recording on / off, median of the rounds: $(median "${ref_ratios[@]}")"
fi
per_thousand() { python3 -c "print(f'{$1 * 1000 / $(getconf CLK_TCK) * 1000 / ($rounds * $requests):.0f}')"; }
spent() {
  echo "$(per_thousand "${cpu_run[$1]}") (writer thread $(per_thousand "${writer_run[$1]}")) + $(per_thousand "${cpu_after[$1]}") after"
}
line="$clients clients: processor ms per 1,000 requests, during the run + after it: recording off $(spent off), recording on $(spent on)"
[[ -n "$ref_bin" ]] && line="$line, reference recording on $(spent ref)"
echo "$line"
done
clients=8

# ---- documents recorded per second, end to end -------------------------------------------------
start_proxy e2e; e2e_port=$proxy_port
start=$(date +%s.%N)
ab_rate "$e2e_port" "$requests" >/dev/null
deadline=$(( $(date +%s) + 60 ))
count=$(rows "$work/e2e")
while [[ "${count:-0}" -lt "$requests" && $(date +%s) -lt $deadline ]]; do
  sleep 0.05
  count=$(rows "$work/e2e")
done
end=$(date +%s.%N)
warm_rows=$(rows "$work/on")
expected_on=$(( 2 * (200 + rounds * requests) ))

python3 - "$best_off" "$best_on" "$start" "$end" "$count" "$requests" "$warm_rows" "$expected_on" <<'PY'
import sys
off, on, start, end = map(float, sys.argv[1:5])
count, wanted, on_rows, on_wanted = map(int, sys.argv[5:9])
print(f"documents recorded end to end: {count} of {wanted} in {end - start:.2f} s = "
      f"{count / (end - start):.0f} rows/s at 8 clients")
print(f"rows in the recording proxy's table: {on_rows} of {on_wanted} requests")
ok = count == wanted and on_rows == on_wanted
print("every document recorded" if ok else "DOCUMENTS MISSING")
sys.exit(0 if ok else 1)
PY

# ---- 256 clients for a while: every completed request has its row -----------------------------
start_proxy flood; flood_port=$proxy_port
out=$(ab -q -r -t "$flood_seconds" -n 10000000 -c 256 -X "127.0.0.1:$flood_port" "$url" 2>&1) || true
complete=$(awk '/^Complete requests:/ {print $3}' <<<"$out")
failed=$(awk '/^Failed requests:/ {print $3}' <<<"$out")
deadline=$(( $(date +%s) + 120 ))
count=$(rows "$work/flood")
while [[ "${count:-0}" -lt "${complete:-0}" && $(date +%s) -lt $deadline ]]; do
  sleep 0.2
  count=$(rows "$work/flood")
done
echo "256 clients for ${flood_seconds} s: ${complete:-?} requests completed (${failed:-?} failed), ${count:-?} rows"
if [[ "${count:-0}" -lt "${complete:-1}" ]]; then echo "ROWS MISSING at 256 clients"; exit 1; fi

# ---- kill -9 after 8 s of 16-client load: rows lost at most the queue bound ---------------------
start_proxy crash; crash_port=$proxy_port; crash_pid=${pids[-1]}
python3 - "$crash_port" "$url" "$crash_pid" "$work/crash" "$queue_bound" <<'PY'
import http.client, os, signal, sqlite3, sys, threading, time
port, url, pid, appdir, bound = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
done = [0] * 16
stop = time.monotonic() + 8
def client(i):
    while time.monotonic() < stop:
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            c.request("GET", url)
            r = c.getresponse()
            body = r.read()
            if r.status == 200 and len(body) == 1024:
                done[i] += 1
            c.close()
        except (OSError, http.client.HTTPException):
            pass
threads = [threading.Thread(target=client, args=(i,)) for i in range(16)]
for t in threads: t.start()
time.sleep(max(0, stop - time.monotonic()))
os.kill(pid, signal.SIGKILL)  # while the clients are still at it
for t in threads: t.join()
con = sqlite3.connect(f"file:{appdir}/Database/HTTPLog.db?mode=ro", uri=True)
rows = con.execute("SELECT count(*) FROM HTTPLog").fetchone()[0]
ok = con.execute("PRAGMA integrity_check").fetchone()[0]
relayed = sum(done)
lost = max(0, relayed - rows)
print(f"kill -9 after 8 s at 16 clients: {relayed} documents relayed, {rows} rows, "
      f"{lost} lost (queue bound {bound}); file check: {ok}")
sys.exit(0 if lost <= bound and ok == "ok" else 1)
PY
