#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and runs each for SECONDS
# seconds (default 60) on its seed corpus. Exits non-zero on any finding, and when the targets
# cannot be built or run at all (set VANTREL_SKIP_FUZZ=1 to skip fuzzing on purpose).
# Usage: fuzz/run.sh [SECONDS]
set -euo pipefail
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
# Each target with the largest input it is given: enough to reach every limit it checks (the line
# target's 16,384-byte line over pieces, the response target's line and header limits, the
# chunked target's size and trailer limits, the gzip target's 64 KiB inflation limit); libFuzzer's
# default of 4,096 bytes reaches none.
declare -A max_len=([lines]=40000 [response]=70000 [chunked]=70000 [headers]=8192 [url]=20000
  [integer]=64 [gzip]=8192 [replay]=20000)
targets=(lines response chunked headers url integer gzip replay)

if [[ "${VANTREL_SKIP_FUZZ:-0}" == 1 ]]; then
  echo "fuzz: skipped (VANTREL_SKIP_FUZZ=1)"
  exit 0
fi

# Without clang's libFuzzer runtime nothing can be fuzzed: that is a failure, not a pass.
probe="$(mktemp -d)"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>"$probe/err" ||
   ! "$probe/p" -runs=1 >/dev/null 2>&1; then
  echo "fuzz: FAILED: clang++ cannot build or run a libFuzzer target here (libclang-rt missing?):" >&2
  cat "$probe/err" >&2
  echo "fuzz: install clang's runtime (scripts/setup.sh) or set VANTREL_SKIP_FUZZ=1 to skip" >&2
  rm -rf "$probe"
  exit 1
fi
rm -rf "$probe"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  generator=()
  if command -v ninja >/dev/null; then generator=(-G Ninja); fi
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTREL_FUZZ=ON -DVANTREL_BUILD_UI=OFF -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j 2 --target "${targets[@]/#/fuzz_}"

status=0
for t in "${targets[@]}"; do
  corpus="$root/fuzz/corpus-$t"
  mkdir -p "$corpus" "$build/findings-$t"
  echo "fuzz_$t: ${seconds}s, -max_len=${max_len[$t]}"
  if ! (cd "$build/findings-$t" && "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 \
      -max_len="${max_len[$t]}" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" \
      "$root/fuzz/seeds/$t" > "$build/fuzz_$t.log" 2>&1); then
    echo "fuzz_$t: FINDING; see $build/fuzz_$t.log and $build/findings-$t"
    tail -40 "$build/fuzz_$t.log"
    status=1
  elif ! grep -q "^stat::number_of_executed_units" "$build/fuzz_$t.log"; then
    echo "fuzz_$t: FAILED: the run reported no statistics; see $build/fuzz_$t.log"
    status=1
  else
    grep -E "^stat::number_of_executed_units|^Done" "$build/fuzz_$t.log" | sed "s/^/fuzz_$t: /" || true
  fi
done
exit $status
