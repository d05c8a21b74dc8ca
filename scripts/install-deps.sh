#!/usr/bin/env bash
# Installs the Debian packages the build needs that are missing. As root it
# runs apt-get; otherwise it prints the command to run and fails.
# Usage: scripts/install-deps.sh [package ...]   (default: the build and test set)
set -euo pipefail

packages=("$@")
if [ ${#packages[@]} -eq 0 ]; then
  packages=(cmake make g++ libgtest-dev libbenchmark-dev octave liboctave-dev
            liblapack-dev libblas-dev libopenblas0-pthread
            r-base-core r-cran-glasso
            clang libclang-rt-14-dev valgrind)
fi

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with:  sudo apt-get update && sudo $cmd" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$cmd
