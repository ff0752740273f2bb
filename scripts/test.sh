#!/usr/bin/env bash
# Sets up, checks the formatting, builds (warnings as errors) and runs every test; then every test
# suite once more under AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target
# briefly; the engine, store and session suites under ThreadSanitizer, failing on any report;
# clang-tidy's chosen checks over the program's sources. Skips, each only when asked for:
# VANTREL_SKIP_SANITIZE=1, VANTREL_SKIP_TSAN=1, VANTREL_SKIP_FUZZ=1, VANTREL_SKIP_TIDY=1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"

bash "$root/scripts/check-format.sh"

VANTREL_BUILD_DIR="$build" bash "$root/scripts/build.sh" -DVANTREL_WERROR=ON
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 600 -j 2

if [[ "${VANTREL_SKIP_TIDY:-0}" == 1 ]]; then
  echo "tidy: skipped (VANTREL_SKIP_TIDY=1)"
else
  bash "$root/scripts/tidy.sh" "$build"
fi

if [[ "${VANTREL_SKIP_SANITIZE:-0}" == 1 ]]; then
  echo "sanitizers: skipped (VANTREL_SKIP_SANITIZE=1)"
else
  asan="$root/build-asan"
  VANTREL_BUILD_DIR="$asan" bash "$root/scripts/build.sh" -DVANTREL_WERROR=ON \
    -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_BENCH=OFF
  # Leaks inside the system's font and graphics libraries are theirs, not ours.
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" \
    ctest --test-dir "$asan" --output-on-failure --timeout 900 -j 2
fi

if [[ "${VANTREL_SKIP_TSAN:-0}" == 1 ]]; then
  echo "thread sanitizer: skipped (VANTREL_SKIP_TSAN=1)"
else
  tsan="$root/build-tsan"
  VANTREL_BUILD_DIR="$tsan" bash "$root/scripts/build.sh" -DVANTREL_WERROR=ON \
    -DVANTREL_THREAD_SANITIZE=ON -DVANTREL_BUILD_UI=OFF -DVANTREL_BUILD_BENCH=OFF
  # Any report fails its test (exit code 66), also one found after the test's own checks passed.
  # Left out: the tests that start another program (Qt starts it with a vfork-like clone, whose
  # child runs on the parent's memory and corrupts the sanitizer's own bookkeeping).
  GTEST_FILTER='-Writer.AnySQLiteClientReadsEveryByteBack:HAR.PassesHarValidator:HAR.CommandLineWritesTheTableOrTheSearchsRows' TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
    ctest --test-dir "$tsan" --output-on-failure --timeout 900 -j 2 \
    -R 'vantrel_(log_tests|record_tests)|^[A-Za-z]+\.'
fi

if [[ "${VANTREL_SKIP_FUZZ:-0}" == 1 ]]; then
  echo "fuzz: skipped (VANTREL_SKIP_FUZZ=1)"
else
  bash "$root/fuzz/run.sh" "${VANTREL_FUZZ_SECONDS:-10}"
fi
echo "All tests passed."
