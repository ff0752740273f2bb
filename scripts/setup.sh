#!/usr/bin/env bash
# Installs every Debian/Ubuntu package Vantrel needs to build, test and run.
# Usage: scripts/setup.sh [--bench]   (--bench adds the peers the benchmarks measure against)
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-svg-dev qt6-qpa-plugins libsqlite3-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth fonts-liberation fonts-dejavu sqlite3 curl
  python3 clang libclang-rt-14-dev clang-format clang-tidy nodejs npm libbrotli-dev libzstd-dev)
# Wanted but not essential: the help compiler (the committed compiled guide stands in for it).
optional=(fp-utils)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(nginx-light apache2-utils squid tinyproxy imagemagick xdotool)
fi

missing=()
for p in "${packages[@]}" "${optional[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
export DEBIAN_FRONTEND=noninteractive
req=()
for p in "${missing[@]}"; do
  if [[ " ${optional[*]} " == *" $p "* ]]; then continue; fi
  req+=("$p")
done
if [[ ${#req[@]} -gt 0 ]]; then
  $sudo apt-get install -y -q --no-install-recommends "${req[@]}"
fi
for p in "${optional[@]}"; do
  if [[ " ${missing[*]} " == *" $p "* ]]; then
    $sudo apt-get install -y -q --no-install-recommends "$p" || echo "note: optional package $p not installed"
  fi
done
