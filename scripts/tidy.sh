#!/usr/bin/env bash
# Runs clang-tidy (the checks chosen in the root .clang-tidy) over the program's sources, using
# the build folder's compile commands; fails on any finding. Usage: scripts/tidy.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
[[ -f "$build/compile_commands.json" ]] || { echo "tidy: build $build first"; exit 1; }
cd "$root"
mapfile -t files < <(git ls-files -- 'proxy/*.cpp' 'log/*.cpp' 'record/*.cpp' 'ui/*.cpp' 'app/*.cpp')
out="$(mktemp)"
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet >"$out" 2>/dev/null || true
if grep -E "(warning|error):" "$out"; then
  rm -f "$out"
  echo "tidy: findings above"
  exit 1
fi
rm -f "$out"
echo "tidy: ${#files[@]} files clean"
