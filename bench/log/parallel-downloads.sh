#!/usr/bin/env bash
# Memory of recording large bodies at once: vantrel-proxy (recording, default record memory of
# 256 MiB) relays 10 parallel downloads of one 200 MB document from a loopback nginx (started
# here, 127.0.0.1 only). Prints the proxy's peak resident memory against the budget + 64 MiB, and
# checks that every row holds every byte: the stored length of all 10 and the SHA-256 of 3 of
# them against the document's.
#
# Usage: bench/log/parallel-downloads.sh [PATH-TO-vantrel-proxy]   (or VANTREL_PROXY=...)
# Needs: nginx, curl, python3 (scripts/setup.sh --bench); about 2.5 GB of free disk in /tmp.
# Bounds: each download at most 300 s, the wait for the last row at most 300 s.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
proxy_bin="${1:-${VANTREL_PROXY:-$root/build/vantrel-proxy}}"
downloads=10
size=$((200 * 1024 * 1024))
budget_mb=256
[[ -x "$proxy_bin" ]] || { echo "vantrel-proxy not found at $proxy_bin (build it or pass its path)"; exit 2; }
export PATH="$PATH:/usr/sbin"
for tool in nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup.sh --bench"; exit 2; }
done

source "$here/../bench-lib.sh"

mkdir -p "$work/www" "$work/vantrel"
head -c "$size" /dev/urandom > "$work/www/big.bin"
start_origin
port=$(free_port)
"$proxy_bin" --port "$port" --bind 127.0.0.1 --app-dir "$work/vantrel" >"$work/vantrel/out" 2>&1 &
proxy_pid=$!
pids+=($proxy_pid)
wait_port "$port" vantrel-proxy

started=$(date +%s.%N)
fetches=()
for i in $(seq "$downloads"); do
  curl -s --max-time 300 -o /dev/null -x "http://127.0.0.1:$port" "http://127.0.0.1:$origin_port/big.bin?$i" &
  fetches+=($!)
done
failed=0
for pid in "${fetches[@]}"; do wait "$pid" || failed=$((failed + 1)); done
relayed=$(python3 -c "import sys,time; print('%.1f' % (time.time() - float(sys.argv[1])))" "$started")

python3 - "$work/vantrel/Database" "$work/www/big.bin" "$downloads" "$size" <<'PY'
import hashlib, os, sqlite3, sys, time
folder, document, downloads, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
path = os.path.join(folder, "HTTPLog.db")
deadline = time.time() + 300
while True:
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=30)
    rows = db.execute("SELECT URL, length(Content) FROM HTTPLog").fetchall()
    if len(rows) >= downloads or time.time() > deadline:
        break
    db.close()
    time.sleep(1)
whole = hashlib.sha256(open(document, "rb").read()).hexdigest()
complete = sum(1 for _, n in rows if n == size)
print("rows stored: %d of %d, with all %d bytes: %d" % (len(rows), downloads, size, complete))
for url, _ in rows[:3]:
    blob = db.execute("SELECT Content FROM HTTPLog WHERE URL = ?", (url,)).fetchone()[0]
    same = hashlib.sha256(blob).hexdigest() == whole
    print("  %s: SHA-256 %s" % (url, "matches" if same else "DIFFERS"))
PY
peak_mb=$(awk '/^VmHWM/ {print int($2 / 1024)}' "/proc/$proxy_pid/status")
echo "== $downloads parallel downloads of 200 MB, recording: relayed in ${relayed}s, $failed failed"
echo "peak resident memory of vantrel-proxy: $peak_mb MB (target at most $budget_mb + 64 = $((budget_mb + 64)) MB)," \
  "ratio to the target $(python3 -c "print('%.2f' % ($peak_mb / ($budget_mb + 64)))")"
echo "files left in Temp: $(find "$work/vantrel/Temp" -type f 2>/dev/null | wc -l)"
