#!/usr/bin/env bash
# What the search index costs recording: run.sh's alternating rounds with a second recording
# proxy that does not index (VANTREL_BENCH_NO_INDEX), so "recording on / off" (with the index)
# and "reference recording on / off" (without it) are measured under the same load. The index may
# lower the ratio by at most 0.02.
#
# Usage: bench/log/index-cost.sh [PATH-TO-vantrel-proxy]; run.sh's BENCH_* bounds apply.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
proxy_bin="$(realpath "${1:-${VANTREL_PROXY:-$root/build/vantrel-proxy}}")"
[[ -x "$proxy_bin" ]] || { echo "vantrel-proxy not found at $proxy_bin"; exit 2; }
wrapper_dir="$(mktemp -d)"
trap 'rm -rf "$wrapper_dir"' EXIT
# exec keeps the process id, so run.sh ends the proxy it started by that id.
cat >"$wrapper_dir/vantrel-proxy-no-index" <<SH
#!/bin/sh
VANTREL_BENCH_NO_INDEX=1 exec "$proxy_bin" "\$@"
SH
chmod +x "$wrapper_dir/vantrel-proxy-no-index"
out="$wrapper_dir/run.out"
VANTREL_PROXY_REF="$wrapper_dir/vantrel-proxy-no-index" "$here/run.sh" "$proxy_bin" | tee "$out"
python3 - "$out" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
for clients in (8, 64):
    on = re.search(rf"^{clients} clients: recording on / off, median of the rounds: ([\d.]+)", text, re.M)
    ref = re.search(rf"^{clients} clients: reference recording on / off, median of the rounds: ([\d.]+)", text, re.M)
    if on and ref:
        with_index, without = float(on.group(1)), float(ref.group(1))
        print(f"{clients} clients: recording on / off with the index {with_index:.3f}, without "
              f"{without:.3f}, the index lowers it by {without - with_index:.3f}")
PY
