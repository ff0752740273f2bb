#!/usr/bin/env bash
# What one part of recording costs: run.sh's alternating rounds with a second recording proxy
# started with a benchmark switch that leaves that part out, so "recording on / off" (with it)
# and "reference recording on / off" (without it) are measured under the same load.
#
# Usage: bench/log/weigh.sh VARIABLE WHAT [PATH-TO-vantrel-proxy]; run.sh's BENCH_* bounds apply.
# VARIABLE is the environment switch set for the reference proxy, WHAT names the part it leaves
# out in the summary ("the index", "storing").
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
variable="$1"
what="$2"
proxy_bin="$(realpath "${3:-${VANTREL_PROXY:-$root/build/vantrel-proxy}}")"
[[ -x "$proxy_bin" ]] || { echo "vantrel-proxy not found at $proxy_bin"; exit 2; }
wrapper_dir="$(mktemp -d)"
trap 'rm -rf "$wrapper_dir"' EXIT
# exec keeps the process id, so run.sh ends the proxy it started by that id.
cat >"$wrapper_dir/vantrel-proxy-without" <<SH
#!/bin/sh
$variable=1 exec "$proxy_bin" "\$@"
SH
chmod +x "$wrapper_dir/vantrel-proxy-without"
out="$wrapper_dir/run.out"
VANTREL_PROXY_REF="$wrapper_dir/vantrel-proxy-without" "$here/run.sh" "$proxy_bin" | tee "$out"
python3 - "$out" "$what" <<'PY'
import re, sys
text, what = open(sys.argv[1]).read(), sys.argv[2]
for clients in (8, 64):
    on = re.search(rf"^{clients} clients: recording on / off, median of the rounds: ([\d.]+)", text, re.M)
    ref = re.search(rf"^{clients} clients: reference recording on / off, median of the rounds: ([\d.]+)", text, re.M)
    if on and ref:
        with_it, without = float(on.group(1)), float(ref.group(1))
        print(f"{clients} clients: recording on / off with {what} {with_it:.3f}, without "
              f"{without:.3f}, {what} lowers it by {without - with_it:.3f}")
PY
