#!/usr/bin/env bash
# Sets up, builds (warnings as errors) and runs every test; then the core tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target briefly.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
VANTREL_BUILD_DIR="$build" bash "$root/scripts/build.sh" -DVANTREL_WERROR=ON
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 600 -j 2

if [[ "${VANTREL_SKIP_SANITIZE:-0}" != 1 ]]; then
  asan="$root/build-asan"
  VANTREL_BUILD_DIR="$asan" bash "$root/scripts/build.sh" -DVANTREL_WERROR=ON \
    -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_UI=OFF -DVANTREL_BUILD_BENCH=OFF
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$asan" --output-on-failure --timeout 900 -j 2
fi

if [[ "${VANTREL_SKIP_FUZZ:-0}" != 1 && -f "$root/fuzz/run.sh" ]] && command -v clang++ >/dev/null; then
  bash "$root/fuzz/run.sh" "${VANTREL_FUZZ_SECONDS:-10}"
fi
echo "All tests passed."
