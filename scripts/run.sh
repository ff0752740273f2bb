#!/usr/bin/env bash
# Sets up, builds and runs Vantrel. Without a display it runs the headless recorder instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
if [[ -x "$build/Vantrel" && ( -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ) ]]; then
  exec "$build/Vantrel" "$@"
fi
if [[ -x "$build/Vantrel" ]]; then
  echo "No display found: starting the headless proxy vantrel-proxy on port 1080 instead."
fi
exec "$build/vantrel-proxy" --port 1080 "$@"
