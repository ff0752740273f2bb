#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and runs each for SECONDS
# seconds (default 60) on its seed corpus. Exits non-zero on any finding.
# Usage: fuzz/run.sh [SECONDS]
set -euo pipefail
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
targets=(lines response url integer gzip)
# gzip: inputs up to 8 KiB, enough deflate data to pass the target's 64 KiB inflation limit.
declare -A max_len=([gzip]=8192)

# clang without its libFuzzer runtime (an optional package) cannot build the targets: say so and
# stop without failing; there is nothing to find then.
probe="$(mktemp -d)"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
  rm -rf "$probe"
  echo "fuzz: clang++ cannot link libFuzzer targets here (libclang-rt missing?); fuzzing skipped"
  exit 0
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
  echo "fuzz_$t: ${seconds}s"
  if ! (cd "$build/findings-$t" && "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 \
      ${max_len[$t]:+-max_len=${max_len[$t]}} \
      -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "$root/fuzz/seeds/$t" \
      > "$build/fuzz_$t.log" 2>&1); then
    echo "fuzz_$t: FINDING; see $build/fuzz_$t.log and $build/findings-$t"
    tail -40 "$build/fuzz_$t.log"
    status=1
  else
    grep -E "^stat::number_of_executed_units|^Done" "$build/fuzz_$t.log" | sed "s/^/fuzz_$t: /" || true
  fi
done
exit $status
